/*
 * Builds the input area of the feedback palette and ties it to the chat model and the report
 * queue. Typing goes from the text view through textDidChange into the model's draft; refresh
 * carries the model's state back into the text, the placeholder and the Send button. The composer
 * itself observes only the queue's pending count, which drives the spinner, so refresh has to be
 * called from outside when the model changes. Sending, pasting and attaching are passed on to the
 * model, which does the work.
 */
#include "Vardelle/Feedback/VDLFeedbackComposer.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/Font.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/ProgressIndicator.h"
#include "Platform/UI/SavePanel.h"
#include "Platform/UI/ScrollView.h"
#include "Vardelle/Feedback/VDLComposerTextView.h"
#include "Vardelle/Feedback/VDLFeedbackChatVM.h"
#include "Vardelle/Feedback/VDLFeedbackQueue.h"
#include "Vardelle/Feedback/VDLFeedbackSymbols.h"

#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace {

// The hint over the empty text area; clicks go through to the text.
class ComposerPlaceholder : public plat::View {
public:
    QString class_name() const override { return QStringLiteral("ComposerPlaceholder"); }
    plat::View* hitTest(plat::Point) override { return nullptr; }
    void drawRect(plat::GraphicsContext& context, const plat::Rect&) override {
        const plat::Rect b = bounds();
        // The inset is 7 at each side and 5 above and below. The max keeps the size from going
        // negative in a tiny view: a width of 10 gives 0, not -4.
        context.drawString(
            KLPLocalizedString(VDLFeedbackComposer::Placeholder),
            {b.x() + 7, b.y() + 5, std::max(0.0, b.width() - 14), std::max(0.0, b.height() - 10)},
            plat::Font::system(11), plat::Color::system(plat::SystemColor::SecondaryLabel).with_alpha(0.65),
            plat::TextAlignment::Left, plat::LineBreakMode::WordWrapping);
    }
};

// Makes one button of the row. With a symbol it shows only the image, so the tooltip is what names
// it; with an empty symbol it shows the title.
std::shared_ptr<plat::Button> row_button(const QString& title, const QString& symbol, const QString& tip,
                                         std::function<void()> pressed) {
    std::shared_ptr<plat::Button> button =
        plat::Button::buttonWithTitle(title, QStringLiteral("composer_action:"));
    if (!symbol.isEmpty()) {
        button->setImage(
            VDLFeedbackSymbols::image(symbol, 13, plat::Color::system(plat::SystemColor::Label)));
        button->setImagePosition(plat::Button::ImagePosition::ImageOnly);
    }
    button->setToolTip(tip);
    // A click leaves the keyboard focus where it was, so the user can go on typing.
    button->setRefusesFirstResponder(true);
    button->add_action(QStringLiteral("composer_action:"),
                       [pressed = std::move(pressed)](plat::UserInterfaceItem*) {
                           if (pressed)
                               pressed();
                       });
    // The button is its own target, so the action finds the closure added just above. That is why
    // all the buttons can share one action name without setting off each other's closures.
    button->setTarget(button);
    return button;
}

} // namespace

std::shared_ptr<VDLFeedbackComposer> VDLFeedbackComposer::make(std::shared_ptr<VDLFeedbackChatVM> model,
                                                               std::shared_ptr<VDLFeedbackQueue> queue) {
    std::shared_ptr<VDLFeedbackComposer> composer(
        new VDLFeedbackComposer(std::move(model), std::move(queue)));
    // A separate step from the constructor, because build() takes shared pointers to the composer
    // itself, and these exist only once `composer` owns it.
    composer->build();
    return composer;
}

VDLFeedbackComposer::VDLFeedbackComposer(std::shared_ptr<VDLFeedbackChatVM> model,
                                         std::shared_ptr<VDLFeedbackQueue> queue)
    : m_model(std::move(model)), m_queue(std::move(queue)) {}

VDLFeedbackComposer::~VDLFeedbackComposer() {
    // Zero means build() never registered an observer. The queue is shared and can outlive the
    // composer, so the registration must be taken back here.
    if (m_count_observer)
        m_queue->remove_pending_count_observer(m_count_observer);
}

void VDLFeedbackComposer::build() {
    // The callbacks below hold the model and the composer weakly, so a stored callback keeps
    // neither alive and does nothing once its object is gone.
    const std::weak_ptr<VDLFeedbackChatVM> model = m_model;
    m_text = std::make_shared<VDLComposerTextView>(plat::Rect{0, 0, 300, TextHeight});
    m_text->setRichText(false);
    m_text->setAllowsUndo(true);
    plat::AttributeDictionary typing;
    typing.insert(plat::AttributeKey::Font, plat::font_value(plat::Font::system(12)));
    m_text->setTypingAttributes(typing);
    // The text grows downwards only and takes its width from the scroll view, so long lines wrap
    // and long drafts scroll.
    m_text->setVerticallyResizable(true);
    m_text->setHorizontallyResizable(false);
    m_text->setAutoresizingMask(plat::ViewWidthSizable);
    m_text->setDelegate(std::static_pointer_cast<VDLFeedbackComposer>(shared()));
    m_text->onSend = [model] {
        if (const auto m = model.lock())
            m->send();
    };
    m_text->onFiles = [model](const QList<QUrl>& files) {
        if (const auto m = model.lock())
            m->addFiles(files);
    };
    m_text->onPasteImages = [model] {
        const auto m = model.lock();
        // Tells the text view whether the model took anything from the pasteboard; false as well
        // when the model is gone.
        return m && m->pasteFromPasteboard();
    };
    m_scroll = std::make_shared<plat::ScrollView>();
    m_scroll->setHasVerticalScroller(true);
    m_scroll->setDocumentView(m_text);
    addSubview(m_scroll);
    m_placeholder = std::make_shared<ComposerPlaceholder>();
    // Added after the scroll view so that it lies over the text.
    addSubview(m_placeholder);

    const std::weak_ptr<VDLFeedbackComposer> weak = std::static_pointer_cast<VDLFeedbackComposer>(shared());
    m_attach = row_button({}, QStringLiteral("attachment"),
                          KLPLocalizedString(QStringLiteral("Attach files…")), [weak] {
                              if (const auto self = weak.lock())
                                  self->attach_files();
                          });
    m_paste = row_button({}, QStringLiteral("clipboard"),
                         KLPLocalizedString(QStringLiteral("Paste image (⌘V)")), [model] {
                             if (const auto m = model.lock())
                                 (void)m->pasteFromPasteboard();
                         });
    m_send = row_button(KLPLocalizedString(QStringLiteral("Send")), {}, QString(), [model] {
        if (const auto m = model.lock())
            m->send();
    });
    m_send->setControlSize(plat::ControlSize::Small);
    m_send->setKeyEquivalent(QStringLiteral("\r"));
    m_send->setKeyEquivalentModifierMask(plat::Command);
    m_spinner = std::make_shared<plat::ProgressIndicator>();
    m_spinner->setStyle(plat::ProgressIndicator::Style::Spinning);
    m_spinner->setIndeterminate(true);
    for (const std::shared_ptr<plat::View>& view :
         std::initializer_list<std::shared_ptr<plat::View>>{m_attach, m_paste, m_spinner, m_send})
        addSubview(view);
    // A change in the count touches only the spinner; the text and the buttons do not depend on
    // it.
    m_count_observer = m_queue->observe_pending_count([weak](int) {
        if (const auto self = weak.lock())
            self->refresh_spinner();
    });
    // Shows what the model already holds, such as a draft begun before this composer was made.
    refresh();
}

// The second placeholder takes the plural ending: 1 gives "1 report sending in the background", 3
// gives "3 reports sending in the background".
QString VDLFeedbackComposer::sending_text(int count) {
    return KLPLocalizedString(QStringLiteral("%1 report%2 sending in the background"))
        .arg(count)
        .arg(count == 1 ? QString() : QStringLiteral("s"));
}

void VDLFeedbackComposer::refresh() {
    const QString& draft = m_model->draft();
    // Text is replaced only when it differs. After a keystroke the draft already equals the text,
    // so a refresh that follows leaves what the user is typing alone.
    if (m_text->string() != draft)
        m_text->setString(draft);
    m_placeholder->setHidden(!draft.isEmpty());
    // Trimmed here but not for the placeholder: a draft of two spaces hides the hint yet leaves
    // Send disabled. An empty draft with one attachment shows the hint and enables Send.
    const bool nothing = draft.trimmed().isEmpty() && m_model->pending().isEmpty();
    // One unfinished video job is enough to hold back Send, and the tooltip then gives the reason.
    const bool compressing = !m_model->videoJobs().isEmpty();
    m_send->setEnabled(!nothing && !compressing);
    m_send->setToolTip(KLPLocalizedString(compressing ? QStringLiteral("Send: video still compressing")
                                                      : QStringLiteral("Send this report")));
    refresh_spinner();
}

void VDLFeedbackComposer::refresh_spinner() {
    // Turning only while reports are on their way: reports that wait for
    // the service to be set up say so under their messages.
    const int count = m_queue->pendingCount();
    // Two pending reports show the spinner, but the same two while the queue waits for setup do
    // not.
    const bool shown = count >= 1 && !m_queue->waitsForSetup();
    m_spinner->setHidden(!shown);
    if (shown) {
        m_spinner->setToolTip(sending_text(count));
        m_spinner->startAnimation();
    } else {
        m_spinner->stopAnimation();
    }
}

void VDLFeedbackComposer::attach_files() {
    auto panel = std::make_shared<plat::OpenPanel>();
    panel->setAllowsMultipleSelection(true);
    panel->setCanChooseFiles(true);
    panel->setCanChooseDirectories(false);
    panel->setAllowedFileTypes(VDLFeedbackChatVM::attachPanelTypes());
    const std::weak_ptr<VDLFeedbackChatVM> model = m_model;
    // Holds the panel so that its paths can still be read if the answer comes after this method
    // has returned. Any response but OK adds nothing.
    const auto done = [panel, model](int response) {
        const auto m = model.lock();
        if (!m || response != plat::ModalResponse::OK)
            return;
        QList<QUrl> files;
        for (const QString& path : panel->paths())
            files << QUrl::fromLocalFile(path);
        m->addFiles(files);
    };
    // With a key window the panel is attached to it as a sheet; without one it runs modally, and
    // its result goes through the same handler.
    if (plat::Window* key = plat::Application::shared().keyWindow())
        panel->beginSheetModalForWindow(key, done);
    else
        done(panel->runModal());
}

void VDLFeedbackComposer::layout() {
    const plat::Rect b = bounds();
    const plat::Rect text{b.x(), b.y(), b.width(), TextHeight};
    m_scroll->setFrame(text);
    // At least as tall as the visible area, so a short draft still fills it; a text already grown
    // to 120 keeps its 120 and scrolls.
    m_text->setFrame({0, 0, m_scroll->contentSize().width, std::max(TextHeight, m_text->frame().height())});
    m_placeholder->setFrame(text);
    // With the bounds at the origin the row starts at 56 + 5 = 61, Attach at x 0 and Paste at 34.
    const double row = b.y() + TextHeight + Gap;
    double x = b.x();
    for (const auto& button : {m_attach, m_paste}) {
        button->setFrame({x, row, 28, RowHeight});
        x += 28 + 6;
    }
    // Room for a longer translated title, but never under 52: a title 30 wide would give 50 and
    // gets 52.
    const double send_w = std::max(52.0, m_send->intrinsicContentSize().width + 20);
    double right = b.x() + b.width() - send_w;
    m_send->setFrame({right, row, send_w, RowHeight});
    // Steps left past a gap of 8 and the spinner's own width of 16. In a view 300 wide with a
    // 52-wide Send, Send starts at 248 and the spinner at 224.
    right -= 6 + 2 + 16;
    m_spinner->setFrame({right, row + (RowHeight - 16) / 2, 16, 16});
    plat::View::layout();
}

// Stores the text as typed, spaces included; refresh compares against exactly this string, so
// trimming here would make it overwrite the user's text.
void VDLFeedbackComposer::textDidChange(plat::TextView& text_view) {
    m_model->setDraft(text_view.string());
}

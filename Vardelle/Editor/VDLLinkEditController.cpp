/*
 * Edits one link of a note in a popover and writes the result back into the text.
 * show_for_text_view builds the controller and its popover, and loadView fills the fields from the
 * link's present text and address. Save and Remove Link both end in apply_title, which replaces
 * the link's range with newly attributed text, with or without a link attribute, and then close
 * the popover. The text view and the popover are held weakly, so each use locks them first and
 * does nothing when they are gone.
 */
#include "Vardelle/Editor/VDLLinkEditController.h"

#include "Orvane/Core/Formatting/KLPEmphasisHelper.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/MemberAction.h"
#include "Platform/UI/Popover.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Editor/VDLLinkOpening.h"

using plat::Range;

namespace {

constexpr double kWidth = 380;
constexpr double kHeight = 150;
constexpr double kSide = 16;
constexpr double kTopBottom = 14;
constexpr double kLabelWidth = 40;
constexpr double kRowHeight = 22;

// The English text is passed as both arguments of lang, so it needs no separate key.
QString localized(const char* english) {
    const QString text = QString::fromUtf8(english);
    return KLPLocalization::shared().lang(text, text);
}

std::shared_ptr<plat::TextField> label(const QString& text, plat::Rect frame) {
    auto field = plat::TextField::labelWithString(text);
    field->setAlignment(plat::TextAlignment::Right);
    field->setTextColor(plat::Color::system(plat::SystemColor::SecondaryLabel));
    field->setFrame(frame);
    return field;
}

std::shared_ptr<plat::Button> button(const QString& title, const char* action,
                                     const std::shared_ptr<plat::Responder>& target, plat::Rect frame) {
    auto made = plat::Button::buttonWithTitle(title, QString::fromLatin1(action), target);
    made->setBezelStyle(plat::Button::BezelStyle::Rounded);
    made->setFrame(frame);
    return made;
}

} // namespace

VDLLinkEditController::VDLLinkEditController(const std::shared_ptr<KLPTextViewProtocol>& text_view,
                                             Range range, std::optional<QUrl> url)
    : m_text_view(text_view), m_link_url(std::move(url)), m_link_range(range) {}

std::shared_ptr<plat::Popover>
VDLLinkEditController::show_for_text_view(const std::shared_ptr<KLPTextViewProtocol>& text_view, Range range,
                                          std::optional<QUrl> url, plat::Rect anchor, plat::View* view) {
    // The controller must be owned by a shared pointer before its view loads, because loadView
    // calls shared().
    auto controller = std::make_shared<VDLLinkEditController>(text_view, range, std::move(url));
    auto popover = std::make_shared<plat::Popover>();
    popover->setBehavior(plat::Popover::Behavior::Transient);
    popover->setContentViewController(controller);
    controller->m_popover = popover;
    // Must come before the focus is set below: m_title_field is null until the view has loaded.
    controller->view(); // loads the fields
    popover->showRelativeToRect(anchor, view, plat::RectEdge::MaxY);
    if (const auto window = popover->window())
        window->makeFirstResponder(controller->m_title_field.get());
    return popover;
}

std::optional<QUrl> VDLLinkEditController::url_from_string(const QString& text) {
    QString address = text.trimmed();
    if (address.isEmpty())
        return std::nullopt;
    if (!address.contains(QLatin1String("://")) && !address.startsWith(QLatin1String("mailto:")))
        address.prepend(QLatin1String("https://"));
    QUrl url(address, QUrl::StrictMode);
    if (!url.isValid()) {
        // What a URL query allows stays; everything else is encoded.
        const QByteArray encoded = QUrl::toPercentEncoding(address, "!$&'()*+,/:;=?@");
        url = QUrl(QString::fromLatin1(encoded), QUrl::StrictMode);
        if (!url.isValid())
            return std::nullopt;
    }
    if (!url.host().isEmpty() || url.scheme() == QLatin1String("mailto"))
        return url;
    return std::nullopt;
}

// Rows are placed from the top and buttons from the bottom. With the constants above, the fields
// start at 16 + 40 + 8 = 64 and are 300 wide; the address field gives up 56 + 6 of that to the
// Open button and keeps 238. The buttons start at y = 150 - 14 - 22 - 8 = 106 and, being 30 high,
// end 14 above the lower edge.
void VDLLinkEditController::loadView() {
    auto root = std::make_shared<plat::View>(plat::Rect{0, 0, kWidth, kHeight});
    const double inner = kWidth - 2 * kSide;
    const double field_x = kSide + kLabelWidth + 8;
    const double field_width = kWidth - kSide - field_x;

    double y = kTopBottom;
    root->addSubview(label(localized("Title"), {kSide, y, kLabelWidth, kRowHeight}));
    m_title_field = plat::TextField::textFieldWithString(current_link_text());
    m_title_field->setPlaceholderString(localized("Link text"));
    m_title_field->setFrame({field_x, y, field_width, kRowHeight});
    root->addSubview(m_title_field);

    y += kRowHeight + 8;
    root->addSubview(label(localized("URL"), {kSide, y, kLabelWidth, kRowHeight}));
    const auto self = shared();
    constexpr double open_width = 56;
    m_url_field = plat::TextField::textFieldWithString(m_link_url ? m_link_url->toString() : QString());
    m_url_field->setPlaceholderString(QStringLiteral("https://"));
    m_url_field->setFrame({field_x, y, field_width - open_width - 6, kRowHeight});
    root->addSubview(m_url_field);
    auto open = button(localized("Open"), "open_link:", self,
                       {field_x + field_width - open_width, y, open_width, kRowHeight});
    open->setControlSize(plat::ControlSize::Small);
    root->addSubview(open);

    y = kHeight - kTopBottom - kRowHeight - 8;
    constexpr double button_width = 90;
    root->addSubview(button(localized("Remove Link"), "remove_link:", self, {kSide, y, 110, kRowHeight + 8}));
    auto cancel = button(localized("Cancel"), "cancel_edit:", self,
                         {kSide + inner - 2 * button_width - 8, y, button_width, kRowHeight + 8});
    cancel->setKeyEquivalent(QStringLiteral("\x1b"));
    root->addSubview(cancel);
    auto save = button(localized("Save"), "save_link:", self,
                       {kSide + inner - button_width, y, button_width, kRowHeight + 8});
    save->setKeyEquivalent(QStringLiteral("\r"));
    root->addSubview(save);
    setView(root);

    // Weak, because the controller owns its actions and would otherwise own itself.
    const std::weak_ptr<VDLLinkEditController> weak = std::static_pointer_cast<VDLLinkEditController>(self);
    add_action(QStringLiteral("open_link:"), plat::member_action(weak, &VDLLinkEditController::open_link));
    add_action(QStringLiteral("save_link:"), plat::member_action(weak, &VDLLinkEditController::save_link));
    add_action(QStringLiteral("remove_link:"),
               plat::member_action(weak, &VDLLinkEditController::remove_link));
    add_action(QStringLiteral("cancel_edit:"),
               plat::member_action(weak, &VDLLinkEditController::cancel_edit));
    add_action(QStringLiteral("cancelOperation:"),
               plat::member_action(weak, &VDLLinkEditController::cancel_edit));
}

QString VDLLinkEditController::current_link_text() const {
    const auto view = m_text_view.lock();
    const auto storage = view ? view->klp_textStorage() : nullptr;
    if (!storage)
        return {};
    // The range was taken when the popover opened and the note may have changed since, so it is
    // capped again and still checked against the length before the text is cut out.
    const Range range = view->klp_cap_range(m_link_range);
    if (range.length == 0 || range.max() > storage->length())
        return {};
    return storage->string().mid(qsizetype(range.location), qsizetype(range.length));
}

void VDLLinkEditController::close_popover() {
    if (const auto popover = m_popover.lock())
        popover->close();
}

// Opens the address as it now stands in the field, saved or not; the note and the popover stay as
// they are.
void VDLLinkEditController::open_link(plat::UserInterfaceItem*) {
    view();
    const std::optional<QUrl> url = url_from_string(m_url_field->stringValue());
    if (!url) {
        plat::Application::shared().beep();
        return;
    }
    VDLLinkOpening::open(*url);
}

void VDLLinkEditController::save_link(plat::UserInterfaceItem*) {
    view();
    const std::optional<QUrl> url = url_from_string(m_url_field->stringValue());
    if (!url) {
        plat::Application::shared().beep();
        // A refused address leaves the popover open with the focus in the address field, so the
        // typed text can be corrected.
        if (const auto popover = m_popover.lock(); popover && popover->window())
            popover->window()->makeFirstResponder(m_url_field.get());
        return;
    }
    QString title = m_title_field->stringValue().trimmed();
    if (title.isEmpty())
        title = m_url_field->stringValue();
    apply_title(title, url);
    close_popover();
}

void VDLLinkEditController::remove_link(plat::UserInterfaceItem*) {
    view();
    QString title = m_title_field->stringValue().trimmed();
    // An emptied title falls back to the link's text in the note, so that removing the link does
    // not delete the words as well.
    if (title.isEmpty())
        title = current_link_text();
    apply_title(title, std::nullopt);
    close_popover();
}

void VDLLinkEditController::cancel_edit(plat::UserInterfaceItem*) {
    close_popover();
}

// Replaces the link's range in the order the text view expects: ask whether the change is allowed,
// change the storage, then announce it. Without a URL the same path writes plain text. Nothing
// happens when the view or its storage is gone.
void VDLLinkEditController::apply_title(const QString& title, const std::optional<QUrl>& url) {
    const auto view = m_text_view.lock();
    const auto storage = view ? view->klp_textStorage() : nullptr;
    if (!storage)
        return;
    const Range range = view->klp_cap_range(m_link_range);

    plat::ValueMap attributes = KLPEmphasisHelper::original_typing_attributes(view.get());
    // The font and paragraph style of the link's first character win over the typing attributes,
    // so the new text looks like the old. At the very end of the text there is no character to
    // read them from.
    if (range.location < storage->length()) {
        for (const QString& key : {plat::AttributeKey::Font, plat::AttributeKey::ParagraphStyle}) {
            const plat::Value value = storage->attribute(key, range.location);
            if (!value.is_null())
                attributes.insert(key, value);
        }
    }
    // These two may come along with the typing attributes and must not spread over the whole new
    // text.
    attributes.remove(plat::AttributeKey::Kern);
    attributes.remove(QStringLiteral("custom_link_icon"));
    if (url)
        attributes.insert(plat::AttributeKey::Link, plat::url_value(*url));
    else
        attributes.remove(plat::AttributeKey::Link);
    const plat::AttributedString text(title, attributes);

    // The view may refuse the change; up to here nothing in the note has been touched.
    if (!view->klp_shouldChangeTextInRange(range, title))
        return;
    {
        // The inner scope ends the batch before klp_didChangeText, so the change is complete when
        // it is announced.
        const auto batch = klp_editing_batch(*view);
        storage->replaceCharactersInRange(range, text);
    }
    view->klp_didChangeText();
    // Puts the caret right behind the new text: a link at 10 with a title of 5 characters leaves
    // it at 15.
    view->klp_set_selected_range({range.location + plat::Index(title.size()), 0});
}

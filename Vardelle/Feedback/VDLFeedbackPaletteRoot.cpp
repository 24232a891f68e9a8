/*
 * Assembles the feedback window's content and keeps it in step with the conversation model.
 * Observers on five model properties refresh the pieces that depend on the changed one, then
 * update which pieces are visible and ask for a new layout. layout() gives the pieces around the
 * history their own heights and the history the remainder. User actions go the other way, into the
 * model, whose notifications bring the result back to the views. The intro card is the exception:
 * its dismissal is kept in the user defaults.
 */
#include "Vardelle/Feedback/VDLFeedbackPaletteRoot.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Foundation/MainThread.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/BezierPath.h"
#include "Platform/UI/Dragging.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Pasteboard.h"
#include "Vardelle/Feedback/VDLFeedbackAttachmentsStrip.h"
#include "Vardelle/Feedback/VDLFeedbackChatVM.h"
#include "Vardelle/Feedback/VDLFeedbackComposer.h"
#include "Vardelle/Feedback/VDLFeedbackHistoryView.h"
#include "Vardelle/Feedback/VDLFeedbackIntroCard.h"
#include "Vardelle/Feedback/VDLFeedbackNoticeBanner.h"
#include "Vardelle/Feedback/VDLFeedbackQueue.h"
#include "Vardelle/Feedback/VDLFeedbackSentWith.h"
#include "Vardelle/Feedback/VDLFeedbackVideoRows.h"

#include <algorithm>

namespace {

// What the palette takes when dropped: SVG artwork, files, pictures, links
// and movies.
const QStringList& palette_drop_types() {
    // draggingEntered() accepts a drag without looking at its contents, so this list is the only
    // filter by type that the palette applies before handleDrop().
    static const QStringList types{QStringLiteral("public.svg-image"), QStringLiteral("image/svg+xml"),
                                   plat::PasteboardType::FileURL,      plat::PasteboardType::PNG,
                                   plat::PasteboardType::TIFF,         plat::PasteboardType::JPEG,
                                   plat::PasteboardType::URL,          QStringLiteral("video/mp4"),
                                   QStringLiteral("video/quicktime"),  QStringLiteral("video/x-m4v")};
    return types;
}

// A target for the context menu's one item.
class ClearTarget : public plat::Responder {
public:
    // The model is held weakly, so choosing the item after the model is gone does nothing.
    explicit ClearTarget(std::weak_ptr<VDLFeedbackChatVM> model) : m_model(std::move(model)) {
        add_action(QStringLiteral("clear_conversation:"), [this](plat::UserInterfaceItem*) {
            if (const auto model = m_model.lock()) {
                // Only the history goes: the draft, the attachments, the
                // videos, the messages kept for retry and the outbox stay.
                model->setHistory({});
                // Saving comes after the history is emptied, so that the empty list is what gets
                // saved.
                model->saveHistory();
            }
        });
    }

private:
    std::weak_ptr<VDLFeedbackChatVM> m_model;
};

} // namespace

std::shared_ptr<VDLFeedbackPaletteRoot> VDLFeedbackPaletteRoot::make() {
    // shared_from_this() makes the palette a co-owner of the two shared objects; it requires that
    // each is already owned by a shared_ptr.
    return make(VDLFeedbackChatVM::shared().shared_from_this(),
                VDLFeedbackQueue::shared().shared_from_this());
}

std::shared_ptr<VDLFeedbackPaletteRoot>
VDLFeedbackPaletteRoot::make(std::shared_ptr<VDLFeedbackChatVM> model,
                             std::shared_ptr<VDLFeedbackQueue> queue) {
    PLAT_ASSERT_MAIN_THREAD("the feedback palette lives on the main thread");
    std::shared_ptr<VDLFeedbackPaletteRoot> root(
        new VDLFeedbackPaletteRoot(std::move(model), std::move(queue)));
    // Building is a separate step because build() needs a weak pointer to the palette, which
    // cannot be had inside the constructor, before a shared_ptr owns the object.
    root->build();
    return root;
}

VDLFeedbackPaletteRoot::VDLFeedbackPaletteRoot(std::shared_ptr<VDLFeedbackChatVM> model,
                                               std::shared_ptr<VDLFeedbackQueue> queue)
    : plat::View({0, 0, 340, 520}), m_model(std::move(model)), m_queue(std::move(queue)) {
    // Read before build(), whose first refresh already decides whether the intro card is visible.
    m_intro_dismissed = plat::UserDefaults::standard().boolean(IntroDismissedKey);
}

// The model is shared and can outlive the palette. The callbacks would do nothing by then, but
// without this they would pile up in the model with each palette made.
VDLFeedbackPaletteRoot::~VDLFeedbackPaletteRoot() {
    for (const std::uint64_t token : m_observers)
        m_model->remove_observer(token);
}

// The order matters: all pieces must exist before the observers are registered and refresh() runs,
// since both use them without null checks.
void VDLFeedbackPaletteRoot::build() {
    const std::weak_ptr<VDLFeedbackPaletteRoot> weak =
        std::static_pointer_cast<VDLFeedbackPaletteRoot>(shared());
    // The palette owns the card, so a strong pointer in the card's callback would form a cycle and
    // neither would be freed.
    m_intro = VDLFeedbackIntroCard::make([weak] {
        if (const auto self = weak.lock())
            self->dismiss_intro();
    });
    m_history = VDLFeedbackHistoryView::make(m_model);
    m_videos = VDLFeedbackVideoRows::make(m_model);
    m_strip = VDLFeedbackAttachmentsStrip::make(m_model);
    m_banner = VDLFeedbackNoticeBanner::make(m_model);
    m_sent_with = VDLFeedbackSentWith::make(m_model);
    m_composer = VDLFeedbackComposer::make(m_model, m_queue);
    for (const std::shared_ptr<plat::View>& piece : std::initializer_list<std::shared_ptr<plat::View>>{
             m_intro, m_history, m_videos, m_strip, m_banner, m_sent_with, m_composer})
        addSubview(piece);
    registerForDraggedTypes(palette_drop_types());
    using P = VDLFeedbackChatVM::Property;
    // Each token is kept for the destructor, which needs it to remove the observer.
    for (const P property : {P::history, P::pending, P::draft, P::attachNotice, P::videoJobs})
        m_observers.push_back(m_model->observe(property, [weak, property] {
            // The locked pointer also keeps the palette alive until the callback has finished.
            const auto self = weak.lock();
            if (!self)
                return;
            // The composer is refreshed for three of the properties: pending, draft and videoJobs.
            // The sent-with piece has no refresh here; a history change affects only whether it is
            // visible, which show_pieces() settles below.
            switch (property) {
            case P::history:
                self->m_history->refresh();
                break;
            case P::pending:
                self->m_strip->refresh();
                self->m_composer->refresh();
                break;
            case P::draft:
                self->m_composer->refresh();
                break;
            case P::attachNotice:
                self->m_banner->refresh();
                break;
            case P::videoJobs:
                self->m_videos->refresh();
                self->m_composer->refresh();
                break;
            }
            self->show_pieces();
            self->setNeedsLayout(true);
            self->setNeedsDisplay(true);
        }));
    // Fills the pieces from the model's present state, so the palette does not depend on a first
    // change to show it.
    refresh();
}

void VDLFeedbackPaletteRoot::refresh() {
    m_history->refresh();
    m_videos->refresh();
    m_strip->refresh();
    m_banner->refresh();
    m_composer->refresh();
    show_pieces();
    setNeedsLayout(true);
}

void VDLFeedbackPaletteRoot::dismiss_intro() {
    // The member hides the card at once, and the stored flag is what the constructor of a later
    // palette reads. The result of storing is ignored: if it fails, the card is still hidden in
    // this palette.
    m_intro_dismissed = true;
    (void)plat::UserDefaults::standard().set(IntroDismissedKey, true);
    show_pieces();
    setNeedsLayout(true);
    setNeedsDisplay(true);
}

// The history and the composer are not touched here and stay visible. The sent-with piece is tied
// to an empty history, so clearing the conversation brings it back.
void VDLFeedbackPaletteRoot::show_pieces() {
    m_intro->setHidden(m_intro_dismissed);
    m_videos->setHidden(m_model->videoJobs().isEmpty());
    m_strip->setHidden(m_model->pending().isEmpty());
    m_banner->setHidden(!m_model->attachNotice());
    m_sent_with->setHidden(!m_model->history().isEmpty());
}

void VDLFeedbackPaletteRoot::layout() {
    const plat::Rect b = bounds();
    const double width = std::max(0.0, b.width() - 2 * Padding);
    // Visibility is brought up to date first, because the isHidden() tests below decide which
    // pieces take up room.
    show_pieces();

    // The pieces below the history in order, each with its height; the
    // history takes what is left.
    struct Piece {
        plat::View* view;
        double height;
    };
    std::vector<Piece> below;
    if (!m_videos->isHidden())
        below.push_back({m_videos.get(), m_videos->height_for_width(width)});
    if (!m_strip->isHidden())
        below.push_back({m_strip.get(), VDLFeedbackAttachmentsStrip::Height});
    if (!m_banner->isHidden())
        below.push_back({m_banner.get(), m_banner->height_for_width(width)});
    if (!m_sent_with->isHidden())
        below.push_back({m_sent_with.get(), m_sent_with->height_for_width(width)});
    below.push_back({m_composer.get(), VDLFeedbackComposer::Height});

    double top = b.y() + Padding;
    if (!m_intro->isHidden()) {
        const double h = m_intro->height_for_width(width);
        m_intro->setFrame({b.x() + Padding, top, width, h});
        top += h + Spacing;
    }
    // Each lower piece counts with one spacing, the one above it. With a height of 520, no intro
    // and pieces of 60 and 100, this is 68 + 108 = 176, and the history gets 510 - 10 - 176 = 324.
    double below_height = 0;
    for (const Piece& piece : below)
        below_height += piece.height + Spacing;
    const double bottom = b.y() + b.height() - Padding;
    // When the other pieces need more than the available height, the history shrinks to zero and
    // the lower pieces run past the bottom padding instead of overlapping.
    const double history_height = std::max(0.0, bottom - top - below_height);
    m_history->setFrame({b.x() + Padding, top, width, history_height});
    // Continuing the example, the history ends at 334, the first piece spans 342 to 402 and the
    // composer 410 to 510, exactly at the bottom padding.
    double y = top + history_height;
    for (const Piece& piece : below) {
        y += Spacing;
        piece.view->setFrame({b.x() + Padding, y, width, piece.height});
        y += piece.height;
    }
    plat::View::layout();
}

void VDLFeedbackPaletteRoot::drawRect(plat::GraphicsContext& context, const plat::Rect&) {
    context.setFillColor(plat::Color::system(plat::SystemColor::WindowBackground));
    context.fillRect(bounds());
}

void VDLFeedbackPaletteRoot::drawOverlay(plat::GraphicsContext& context, const plat::Rect&) {
    if (!m_drop_targeted)
        return;
    // The drop highlight: a 2-point accent outline just inside the edges.
    plat::BezierPath outline = plat::BezierPath::roundedRect(
        {bounds().x() + 1, bounds().y() + 1, bounds().width() - 2, bounds().height() - 2}, 6, 6);
    // A stroke is centred on its path, so 2 points on a path inset by 1 cover just the outermost 2
    // points inside the bounds, with nothing clipped.
    outline.setLineWidth(2);
    context.setStrokeColor(plat::Color::system(plat::SystemColor::Accent));
    context.strokePath(outline);
}

std::shared_ptr<plat::Menu> VDLFeedbackPaletteRoot::menuForEvent(const plat::Event&) {
    auto menu = std::make_shared<plat::Menu>(QString());
    // Automatic enabling would override the setEnabled() call below.
    menu->setAutoenablesItems(false);
    const auto target = std::make_shared<ClearTarget>(m_model);
    auto item = menu->addItemWithTitle(KLPLocalizedString(ClearTitle), QStringLiteral("clear_conversation:"),
                                       QString());
    item->setTarget(target);
    // Decided once, when the menu is built; each request builds a new menu, so the state is
    // current on opening.
    item->setEnabled(!m_model->history().isEmpty());
    // The menu lives only while it is shown; the target with it.
    item->setRepresentedObject(std::shared_ptr<plat::Responder>(target));
    return menu;
}

// Hovering always promises a copy. Whether the contents can be used is found out only on the drop,
// from handleDrop().
plat::DragOperations VDLFeedbackPaletteRoot::draggingEntered(plat::DraggingInfo&) {
    set_drop_targeted(true);
    return plat::DragOperationCopy;
}

plat::DragOperations VDLFeedbackPaletteRoot::draggingUpdated(plat::DraggingInfo&) {
    set_drop_targeted(true);
    return plat::DragOperationCopy;
}

void VDLFeedbackPaletteRoot::draggingExited(plat::DraggingInfo*) {
    set_drop_targeted(false);
}

bool VDLFeedbackPaletteRoot::performDragOperation(plat::DraggingInfo& info) {
    // The highlight goes first, so it is cleared whether or not the model takes the drop. A drag
    // without a pasteboard is reported as refused.
    set_drop_targeted(false);
    const auto& pasteboard = info.draggingPasteboard();
    return pasteboard && m_model->handleDrop(*pasteboard);
}

void VDLFeedbackPaletteRoot::draggingEnded(plat::DraggingInfo&) {
    set_drop_targeted(false);
}

void VDLFeedbackPaletteRoot::set_drop_targeted(bool on) {
    // draggingUpdated() can call this many times during one drag; only a real change causes a
    // redraw.
    if (m_drop_targeted == on)
        return;
    m_drop_targeted = on;
    setNeedsDisplay(true);
}

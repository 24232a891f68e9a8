/*
 * Builds the screen of one open note and keeps its parts in place. loadView makes the root view,
 * and load_controller_interface fills it with the editor, the button column and, for a note in its
 * own window, a bar with a pin; the find bar is added on first use. Editor and buttons each have a
 * stored base offset from the top, and showing or hiding the find bar rewrites their constraints
 * as base plus bar height. Find commands are turned into calls on the find bar. While a lock cover
 * is held in m_cover, the editor is read-only and a fixed list of commands is claimed here and
 * dropped.
 */
#include "Vardelle/Editor/KLPMainViewController.h"

#include "Orvane/Core/Actions/KLPActionSelector.h"
#include "Orvane/Core/Editor/KLPTextView.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Orvane/Core/Views/KLPControllerView.h"
#include "Orvane/Core/Views/KLPViewUtilities.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Documents/Document.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/BezierPath.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/LayoutConstraint.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Editor/KLPButtonsViewController.h"
#include "Vardelle/Editor/KLPContentViewController.h"
#include "Vardelle/Editor/KLPCoverLockViewController.h"
#include "Vardelle/Editor/KLPDetachedBarView.h"

namespace {

// Key of the delayed call that hides the find bar. main_hide_find_bar queues under it and
// main_show_find_bar cancels by it, so both must use this same constant.
constexpr auto kHideFindBar = "hide_find_bar";

// The root view: paints the controller's background colour under the editor.
class KLPMainControllerView : public KLPControllerView {
public:
    using KLPControllerView::KLPControllerView;
    // Set by update_background_color, which must also ask for a redraw, since a change here
    // repaints nothing by itself.
    plat::Color background;
    void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override {
        context.setFillColor(background);
        context.fillRect(dirty);
    }
};

// Hands the constraint back so that a caller can keep it and change its constant later; edges that
// stay fixed ignore the result.
std::shared_ptr<plat::LayoutConstraint> activate(std::shared_ptr<plat::LayoutConstraint> constraint) {
    constraint->setActive(true);
    return constraint;
}

// The pin of "Keep on Top", drawn: a round head on a needle, hollow while
// off and filled while on.
plat::Image pin_image(bool filled) {
    plat::BitmapContext bitmap({13, 13}, 2);
    plat::GraphicsContext& context = bitmap.context();
    const plat::Color tint = plat::Color::system(plat::SystemColor::SecondaryLabel);
    context.setStrokeColor(tint);
    context.setFillColor(tint);
    context.setLineWidth(1.5);
    // The head spans x 3 to 10 and y 1 to 8, so its centre is at x 6.5. The needle runs down that
    // same x and starts at y 8, where the head ends; moving one means moving the other.
    const plat::Rect head{3, 1, 7, 7};
    if (filled)
        context.fillPath(plat::BezierPath::oval(head));
    else
        context.strokePath(plat::BezierPath::oval(head));
    plat::BezierPath needle;
    needle.moveTo({6.5, 8});
    needle.lineTo({6.5, 12.5});
    context.strokePath(needle);
    bitmap.finish();
    return bitmap.image();
}

// Turns fractional seconds such as 0.2 into the clock's own tick type. The cast is needed because
// a floating-point duration does not convert implicitly to an integer one.
plat::Clock::Duration seconds(double s) {
    return std::chrono::duration_cast<plat::Clock::Duration>(std::chrono::duration<double>(s));
}

} // namespace

KLPMainViewController::KLPMainViewController() = default;

// Delayed calls are filed under this raw pointer, so they are dropped before the address can
// belong to another object.
KLPMainViewController::~KLPMainViewController() {
    plat::MainQueue::shared().cancel_previous_perform_requests(this);
}

void KLPMainViewController::loadView() {
    // Only the bare root is made here. The children need the document proxy and are added in
    // load_controller_interface. shared() needs the controller to be owned by a shared_ptr
    // already, so this cannot run from the constructor.
    auto root = std::make_shared<KLPMainControllerView>();
    root->setNamex(class_name());
    root->setView_controller(std::dynamic_pointer_cast<KLPViewControllerProtocol>(shared()));
    root->setWantsLayer(true);
    setView(root);
}

// Null when there is no proxy, when the proxy has no document, or when the document is of another
// type. Callers have to test the result.
std::shared_ptr<KLPDocument> KLPMainViewController::klp_doc() const {
    const std::shared_ptr<KLPBaseDocumentControllerProtocol> proxy = document_controller_proxy();
    return proxy ? std::dynamic_pointer_cast<KLPDocument>(proxy->document()) : nullptr;
}

// A missing document counts as not detached, so the layout then follows the inset of the hosting
// pane.
bool KLPMainViewController::is_detached() const {
    const std::shared_ptr<KLPDocument> document = klp_doc();
    return document && document->detached();
}

plat::Color KLPMainViewController::background_color() const {
    return m_background;
}

// Turns the system colour into fixed sRGB numbers for the light or dark look. Those numbers do not
// follow a later switch, which is why viewDidChangeEffectiveAppearance calls this again. If the
// colour cannot be resolved, a default-made colour is stored.
void KLPMainViewController::update_background_color() {
    // Resolved now, under the view's own appearance.
    const std::shared_ptr<plat::View> root = view();
    const bool dark = root->effectiveAppearance() == plat::Appearance::Dark;
    const auto rgba = plat::Color::system(plat::SystemColor::ControlBackground).rgba(dark);
    m_background = rgba ? plat::Color::srgb(rgba->red, rgba->green, rgba->blue, rgba->alpha) : plat::Color();
    if (auto* main_view = dynamic_cast<KLPMainControllerView*>(root.get()))
        main_view->background = m_background;
    root->setNeedsDisplay(true);
}

// Creates the children from back to front: the pin bar if there is one, then the editor, then the
// buttons. The find bar and a cover are added to the root later and so come after these in its
// subviews.
void KLPMainViewController::load_controller_interface() {
    update_background_color();
    const std::shared_ptr<plat::View> root = view();
    const bool detached = is_detached();
    if (detached)
        build_detached_bar();

    // Given the proxy by name: the editor is a proxy holder twice over (as
    // a view controller and as a content controller), which the hand-down
    // of addChildViewController cannot tell apart.
    m_my_content_view_controller = std::make_shared<KLPContentViewController>();
    m_my_content_view_controller->setDocument_controller_proxy(document_controller_proxy());
    addChildViewController(m_my_content_view_controller);
    // The view is asked for after the proxy and the parent are set, so that the child has both by
    // the time its view is built.
    const std::shared_ptr<plat::View> editor = m_my_content_view_controller->view();
    editor->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(editor);
    // A detached note starts below its own 30-high bar and ignores the pane's inset; otherwise an
    // inset set before loading is picked up here.
    m_content_base_top = detached ? detached_bar_height : m_main_top_inset;
    activate(editor->leftAnchor().constraintEqualToAnchor(root->leftAnchor()));
    activate(editor->rightAnchor().constraintEqualToAnchor(root->rightAnchor()));
    activate(editor->bottomAnchor().constraintEqualToAnchor(root->bottomAnchor()));
    // Kept, unlike the other three edges, because set_top_constants moves it when the find bar
    // opens or closes.
    m_content_top_constraint =
        activate(editor->topAnchor().constraintEqualToAnchor(root->topAnchor(), m_content_base_top));

    m_my_buttons_view_controller = std::make_shared<KLPButtonsViewController>();
    m_my_buttons_view_controller->setDocument_controller_proxy(document_controller_proxy());
    addChildViewController(m_my_buttons_view_controller);
    const std::shared_ptr<plat::View> buttons = m_my_buttons_view_controller->view();
    buttons->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(buttons);
    // The column starts a little below the top of the editor: at 30 + 20 = 50 in a detached note,
    // or at 10 + 30 = 40 with an inset of 10. setMain_top_inset repeats the 30, so the two places
    // must change together.
    m_buttons_base_top = detached ? detached_bar_height + 20 : m_main_top_inset + 30;
    activate(buttons->widthAnchor().constraintEqualToConstant(buttons_width));
    activate(buttons->rightAnchor().constraintEqualToAnchor(root->rightAnchor(), -buttons_right_margin));
    m_buttons_top_constraint =
        activate(buttons->topAnchor().constraintEqualToAnchor(root->topAnchor(), m_buttons_base_top));

    // The handler holds a weak pointer so that registering it does not keep the controller alive;
    // once the controller is gone the handler does nothing.
    const std::weak_ptr<plat::Responder> weak = weak_from_this();
    add_action(QStringLiteral("performFindPanelAction:"), [weak](plat::UserInterfaceItem* sender) {
        if (const auto self = std::static_pointer_cast<KLPMainViewController>(weak.lock()))
            self->performFindPanelAction(sender);
    });
}

void KLPMainViewController::build_detached_bar() {
    const std::shared_ptr<plat::View> root = view();
    const auto bar = KLPDetachedBarView::make();
    bar->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(bar);
    activate(bar->leftAnchor().constraintEqualToAnchor(root->leftAnchor()));
    activate(bar->rightAnchor().constraintEqualToAnchor(root->rightAnchor()));
    activate(bar->topAnchor().constraintEqualToAnchor(root->topAnchor()));
    activate(bar->heightAnchor().constraintEqualToConstant(detached_bar_height));

    // A toggle showing a pin; on Linux the pin is drawn as a glyph.
    m_pinned_btn = std::make_shared<plat::Button>();
    m_pinned_btn->setButtonType(plat::Button::Type::Toggle);
    m_pinned_btn->setTitle(QString());
    m_pinned_btn->setImage(pin_image(false));
    m_pinned_btn->setAlternateImage(pin_image(true));
    m_pinned_btn->setImagePosition(plat::Button::ImagePosition::ImageOnly);
    m_pinned_btn->setBordered(false);
    m_pinned_btn->setContentTintColor(plat::Color::system(plat::SystemColor::SecondaryLabel));
    m_pinned_btn->setToolTip(KLPLocalizedString(QStringLiteral("Keep on Top")));
    // Clicking the pin leaves the keyboard focus where it was, so typing in the note can go on.
    m_pinned_btn->setRefusesFirstResponder(true);
    m_pinned_btn->setTarget(shared());
    m_pinned_btn->setAction(QStringLiteral("act_pin:"));
    m_pinned_btn->setTranslatesAutoresizingMaskIntoConstraints(false);
    bar->addSubview(m_pinned_btn);
    activate(m_pinned_btn->widthAnchor().constraintEqualToConstant(24));
    activate(m_pinned_btn->heightAnchor().constraintEqualToConstant(24));
    activate(m_pinned_btn->rightAnchor().constraintEqualToAnchor(bar->rightAnchor(), -12));
    // With a height of 24 and 3 above it, 3 remain below in the 30-high bar, which centres the
    // pin. Changing detached_bar_height calls for a new offset here.
    activate(m_pinned_btn->topAnchor().constraintEqualToAnchor(bar->topAnchor(), 3));
    const std::weak_ptr<plat::Responder> weak = weak_from_this();
    add_action(QStringLiteral("act_pin:"), [weak](plat::UserInterfaceItem* sender) {
        if (const auto self = std::static_pointer_cast<KLPMainViewController>(weak.lock()))
            self->act_pin(sender);
    });
}

std::shared_ptr<KLPContentViewControllerProtocol>
KLPMainViewController::main_content_view_controller() const {
    return m_my_content_view_controller;
}

// Any non-zero state counts as on. Without a pin, as in a note that is not detached, the call has
// no effect.
void KLPMainViewController::assign_pinned(int state) {
    if (m_pinned_btn)
        m_pinned_btn->setState(state ? plat::ControlStateValue::On : plat::ControlStateValue::Off);
}

// Passes on the state the clicked button has now. A sender that is not a button, or a delegate
// that no longer exists, ends the call without a report.
void KLPMainViewController::act_pin(plat::UserInterfaceItem* sender) {
    auto* button = dynamic_cast<plat::Button*>(sender);
    const auto delegate = m_my_detached_main_delegatex.lock();
    if (button && delegate)
        delegate->detached_noted_pinned(button->state() == plat::ControlStateValue::On ? 1 : 0);
}

// MARK: Top inset

void KLPMainViewController::set_top_constants(double extra) {
    // The constants are worked out from the stored bases, not from their current values, so
    // repeated calls do not add up. With an editor base of 30, an extra of 40 gives 70, and a
    // later extra of 0 gives 30 again. Both constraints are null until the interface is loaded.
    if (m_content_top_constraint)
        m_content_top_constraint->setConstant(m_content_base_top + extra);
    if (m_buttons_top_constraint)
        m_buttons_top_constraint->setConstant(m_buttons_base_top + extra);
}

void KLPMainViewController::setMain_top_inset(double inset) {
    if (inset == m_main_top_inset)
        return;
    // Stored before the checks below, so an inset set before loading is not lost:
    // load_controller_interface reads it. A detached note stores it too but keeps its layout.
    m_main_top_inset = inset;
    if (!isViewLoaded() || !m_content_top_constraint || is_detached())
        return;
    m_content_base_top = inset;
    m_buttons_base_top = inset + 30;
    // An open find bar keeps its room when the inset changes. With a new inset of 20 and a bar 40
    // high, the editor goes to 60 and the buttons to 20 + 30 + 40 = 90. A bar that is being closed
    // is no longer active and counts as 0, matching what main_hide_find_bar has already set.
    const double bar = m_my_find_bar && m_my_find_bar->is_active() ? m_my_find_bar->bar_height() : 0;
    set_top_constants(bar);
    // The find bar sits at the base itself, without the extra, because the extra is the room made
    // for it.
    if (m_find_bar_top_constraint)
        m_find_bar_top_constraint->setConstant(m_content_base_top);
}

// MARK: Layout and appearance

void KLPMainViewController::viewWillLayout() {
    KLPDocViewController::viewWillLayout();
    // The column gets what is left below its top, less 10 at the bottom: a view 600 high with the
    // column at 50 leaves 540. The constant includes an open find bar, so the column is fitted to
    // less height while the bar is shown.
    if (m_my_buttons_view_controller && m_buttons_top_constraint)
        m_my_buttons_view_controller->fit_to_height(view()->bounds().size.height -
                                                    m_buttons_top_constraint->constant() - 10);
}

void KLPMainViewController::viewDidLayout() {
    KLPDocViewController::viewDidLayout();
    // Done after layout, when the text view has its new frame; cursor areas worked out earlier
    // would belong to the old position.
    if (m_my_content_view_controller)
        if (const std::shared_ptr<KLPTextView> text_view = m_my_content_view_controller->my_textview())
            text_view->klp_invalidate_cursor_rects();
}

void KLPMainViewController::viewDidChangeEffectiveAppearance() {
    KLPDocViewController::viewDidChangeEffectiveAppearance();
    update_background_color();
}

// MARK: Overlays

std::vector<std::shared_ptr<plat::View>> KLPMainViewController::main_overlay_views() const {
    std::vector<std::shared_ptr<plat::View>> overlays;
    // An unloaded view yields an empty list, and the check keeps this query from calling view() at
    // that point.
    if (!isViewLoaded())
        return overlays;
    const plat::View* editor = m_my_content_view_controller && m_my_content_view_controller->isViewLoaded()
                                   ? m_my_content_view_controller->view().get()
                                   : nullptr;
    // Everything in the root except the editor counts, including the pin bar, the buttons and a
    // cover. The alpha test leaves out a find bar that is closing, which is already transparent
    // but not yet marked hidden.
    for (const std::shared_ptr<plat::View>& subview :
         const_cast<KLPMainViewController*>(this)->view()->subviews())
        if (subview.get() != editor && !subview->isHidden() && subview->alphaValue() > 0)
            overlays.push_back(subview);
    return overlays;
}

// MARK: Find bar

std::shared_ptr<VDLNoteFindBarView> KLPMainViewController::find_bar() {
    // Makes the bar once and returns the same one afterwards. It starts hidden, and
    // main_show_find_bar is what reveals it. The root view and m_content_base_top should be ready
    // by then, since the bar is pinned at that offset.
    if (m_my_find_bar)
        return m_my_find_bar;
    const std::shared_ptr<plat::View> root = view();
    m_my_find_bar = VDLNoteFindBarView::make();
    // Two casts, first to this class and then to its delegate base, because a static cast can only
    // move along one line of inheritance.
    m_my_find_bar->setFind_delegate(std::static_pointer_cast<VDLNoteFindBarViewProtocol>(
        std::static_pointer_cast<KLPMainViewController>(shared())));
    m_my_find_bar->setHidden(true);
    m_my_find_bar->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(m_my_find_bar);
    activate(m_my_find_bar->leftAnchor().constraintEqualToAnchor(root->leftAnchor()));
    activate(m_my_find_bar->rightAnchor().constraintEqualToAnchor(root->rightAnchor()));
    // Kept because the height differs between find and replace; main_show_find_bar writes the new
    // value.
    m_find_bar_height_constraint =
        activate(m_my_find_bar->heightAnchor().constraintEqualToConstant(m_my_find_bar->bar_height()));
    m_find_bar_top_constraint =
        activate(m_my_find_bar->topAnchor().constraintEqualToAnchor(root->topAnchor(), m_content_base_top));
    return m_my_find_bar;
}

// Null until load_controller_interface has made the editor, so callers check the result.
std::shared_ptr<plat::TextView> KLPMainViewController::main_ns_text_view() const {
    if (!m_my_content_view_controller)
        return nullptr;
    return m_my_content_view_controller->my_textview();
}

void KLPMainViewController::main_show_find_bar(const std::optional<QString>& text) {
    const std::shared_ptr<VDLNoteFindBarView> bar = find_bar();
    // Set on each showing, so the bar searches the text view the editor has now.
    bar->setText_view(main_ns_text_view());
    // A fade-out under way must not hide the bar shown again.
    plat::MainQueue::shared().cancel_previous_perform_requests(this, kHideFindBar);
    // Find and Replace make the bar one row or two: a bar already shown
    // takes its new height too.
    const bool height_changed = m_find_bar_height_constraint->constant() != bar->bar_height();
    // A bar fully shown at the right height skips the layout and only gets the new search. The
    // alpha test catches a bar reopened within the 0.2 seconds after closing: it is not hidden
    // yet, but its alpha is 0 and the editor has already moved back up.
    if (bar->isHidden() || bar->alphaValue() < 1 || height_changed) {
        bar->setHidden(false);
        m_find_bar_height_constraint->setConstant(bar->bar_height());
        // The first pass settles the bar at its height while the editor is still in its old place;
        // the second, after set_top_constants, moves the editor and buttons down.
        view()->layoutSubtreeIfNeeded();
        set_top_constants(bar->bar_height());
        view()->layoutSubtreeIfNeeded();
        bar->setAlphaValue(1);
    }
    bar->activate(text);
}

void KLPMainViewController::main_hide_find_bar() {
    if (!m_my_find_bar || m_my_find_bar->isHidden())
        return;
    // Comes first because both the delayed call below and setMain_top_inset use is_active to tell
    // an open bar from one that is closing.
    m_my_find_bar->deactivate();
    set_top_constants(0);
    view()->layoutSubtreeIfNeeded();
    m_my_find_bar->setAlphaValue(0);
    const std::weak_ptr<plat::Responder> weak = weak_from_this();
    // The bar turns transparent at once and is marked hidden 0.2 seconds later. The call tests
    // is_active again, so a bar that was reopened meanwhile stays visible.
    plat::MainQueue::shared().perform_after(this, kHideFindBar, seconds(find_bar_animation_seconds), [weak] {
        const auto self = std::static_pointer_cast<KLPMainViewController>(weak.lock());
        if (self && self->m_my_find_bar && !self->m_my_find_bar->is_active())
            self->m_my_find_bar->setHidden(true);
    });
    // Gives the keyboard back to the note's text. A text view that is not in a window is left
    // alone.
    if (const std::shared_ptr<plat::TextView> text_view = main_ns_text_view()) {
        KLPLogger::shared().WQMLogVerbose("%s [Line %d] first responder -> %@ (find bar closed)",
                                          {__func__, __LINE__, text_view->class_name()});
        if (plat::Window* window = text_view->window())
            window->makeFirstResponder(text_view.get());
    }
}

// A close that starts in the bar itself takes the same path as the hide command, so the editor
// moves back up in both cases.
void KLPMainViewController::find_bar_did_close(VDLNoteFindBarView&) {
    main_hide_find_bar();
}

std::optional<QString> KLPMainViewController::main_selected_search_text() const {
    const std::shared_ptr<plat::TextView> text_view = main_ns_text_view();
    const std::shared_ptr<plat::TextStorage> storage = text_view ? text_view->textStorage() : nullptr;
    if (!storage)
        return std::nullopt;
    const plat::Range selection = text_view->selectedRange();
    // Refuses an empty or overlong selection, and one that reaches past the stored text: location
    // 5 with length 10 ends at 15, so in a text of 12 it gives no result instead of a shortened
    // one.
    if (selection.length < 1 || selection.length > 200 || selection.max() > storage->length())
        return std::nullopt;
    const QString text = storage->string().mid(selection.location, selection.length);
    // Besides the usual line breaks, the Unicode line separator (2028) and paragraph separator
    // (2029) also mean the selection spans more than one line.
    if (text.contains(u'\n') || text.contains(u'\r') || text.contains(QChar(0x2028)) ||
        text.contains(QChar(0x2029)))
        return std::nullopt;
    return text;
}

bool KLPMainViewController::main_perform_find_action(int action) {
    // True reports the action as handled, so a covered note neither opens the find bar nor reveals
    // matches, and the caller has no reason to try elsewhere.
    if (main_is_covered())
        return true;
    const bool shown = m_my_find_bar && !m_my_find_bar->isHidden();
    switch (action) {
    case plat::FindActionShowFindInterface:
    case plat::FindActionShowReplaceInterface:
        // The mode is set before showing because it decides the bar's height, which
        // main_show_find_bar compares and applies.
        find_bar()->setReplace_mode(action == plat::FindActionShowReplaceInterface);
        main_show_find_bar(main_selected_search_text());
        return true;
    // Steps through matches only when the bar is already there. Otherwise the bar is opened with
    // the selection as search text, and no further step is made. Previous works the same way.
    case plat::FindActionNext:
        if (shown)
            m_my_find_bar->find_next();
        else
            main_show_find_bar(main_selected_search_text());
        return true;
    case plat::FindActionPrevious:
        if (shown)
            m_my_find_bar->find_previous();
        else
            main_show_find_bar(main_selected_search_text());
        return true;
    // Hands over a text in every case, so the old search text is replaced even when the selection
    // is unusable. The other cases pass no text then, which leaves the search text as it was.
    case plat::FindActionSetSearchString:
        main_show_find_bar(main_selected_search_text().value_or(QString()));
        return true;
    case plat::FindActionHideFindInterface:
        main_hide_find_bar();
        return true;
    default:
        return false;
    }
}

void KLPMainViewController::performFindPanelAction(plat::UserInterfaceItem* sender) {
    // The tag is trusted as an action number only from a menu item or a control. Any other sender,
    // including null, fails both casts and simply opens the find bar.
    const bool tagged = dynamic_cast<plat::MenuItem*>(sender) || dynamic_cast<class plat::Control*>(sender);
    main_perform_find_action(tagged ? sender->tag() : plat::FindActionShowFindInterface);
}

// MARK: Lock cover

void KLPMainViewController::main_show_cover(const std::shared_ptr<plat::ViewController>& cover) {
    if (!cover)
        return;
    // A different cover still in place is taken off first, which makes the editor editable and
    // moves the focus for a moment; the steps below cover it again.
    if (const auto shown = m_cover.lock(); shown && shown != cover)
        main_remove_cover(shown);
    // Closing the find bar can hand the focus to the text view, so it comes before the editor is
    // made read-only.
    main_hide_find_bar();
    // Read-only first, so that no focus or key can reach the text between
    // the cover appearing and its field taking the focus.
    if (m_my_content_view_controller)
        m_my_content_view_controller->setContent_covered(true);
    // From here main_is_covered is true and the listed commands are blocked, even before the
    // cover's view is on screen. The pointer is weak and does not own the cover. Take a cover off
    // through main_remove_cover, which also makes the editor editable again.
    m_cover = cover;
    addChildViewController(cover);
    const std::shared_ptr<plat::View> cover_view = cover->view();
    cover_view->setTranslatesAutoresizingMaskIntoConstraints(false);
    view()->addSubview(cover_view);
    // Needs the superview, so it follows addSubview.
    utilFillSuperview(*cover_view);
    view()->layoutSubtreeIfNeeded();
}

void KLPMainViewController::main_remove_cover(const std::shared_ptr<plat::ViewController>& cover) {
    if (!cover)
        return;
    // Decided before anything is detached. A late request to remove a cover that has since been
    // replaced still detaches that old one, but returns before touching the state, so the note
    // stays locked under the new cover.
    const bool current = m_cover.lock() == cover;
    cover->removeFromParentViewController();
    if (cover->isViewLoaded())
        cover->view()->removeFromSuperview();
    if (!current)
        return;
    // Cleared before main_focus_for_typing, which looks at m_cover and would otherwise send the
    // focus to the password field of the cover just removed.
    m_cover.reset();
    if (m_my_content_view_controller)
        m_my_content_view_controller->setContent_covered(false);
    main_focus_for_typing();
}

void KLPMainViewController::main_focus_for_typing() {
    // While the lock cover is up the text view must not get the focus, so the method returns here
    // after focusing the password field.
    if (const auto cover = std::dynamic_pointer_cast<KLPCoverLockViewController>(m_cover.lock())) {
        cover->focus_password();
        return;
    }
    const std::shared_ptr<plat::TextView> text_view = main_ns_text_view();
    if (plat::Window* window = text_view ? text_view->window() : nullptr)
        window->makeFirstResponder(text_view.get());
}

bool KLPMainViewController::is_blocked_while_covered(const QString& action) {
    // Built on the first call and shared by all notes. The names are written without a colon
    // because the lookup goes through normalized_action, so "copy:" and "copy" both match. The
    // match is by exact name: a new command that exports or shows the note's text has to be added
    // here to be blocked.
    static const QStringList blocked = [] {
        QStringList names{QStringLiteral("performFindPanelAction"),
                          QStringLiteral("performTextFinderAction"),
                          QStringLiteral("printDocument"),
                          QStringLiteral("print"),
                          QStringLiteral("copy"),
                          QStringLiteral("cut"),
                          QStringLiteral("paste"),
                          QStringLiteral("pasteAsPlainText"),
                          QStringLiteral("selectAll"),
                          QStringLiteral("klp_action")};
        for (KLPSelector selector :
             {KLPSelector::doc_import_mac, KLPSelector::doc_export_mac,
              KLPSelector::doc_export_attachments_mac, KLPSelector::doc_export_text,
              KLPSelector::doc_export_rtf, KLPSelector::doc_export_rtfd, KLPSelector::doc_export_html,
              KLPSelector::doc_export_html_with_attachment, KLPSelector::doc_export_textbundle_html,
              KLPSelector::doc_export_textbundle_markdown, KLPSelector::doc_export_markdown,
              KLPSelector::doc_export_pdf, KLPSelector::doc_export_open_office, KLPSelector::doc_export_doc,
              KLPSelector::doc_export_docx, KLPSelector::doc_export_odt, KLPSelector::doc_create_web_page})
            names << klp_selector_action(selector);
        return names;
    }();
    return blocked.contains(plat::normalized_action(action));
}

// While covered, claims the blocked actions even if this controller has no handler for them. The
// search for a receiver then ends here, and performAction can drop the action instead of another
// controller carrying it out.
bool KLPMainViewController::respondsToAction(const QString& action) const {
    return (main_is_covered() && is_blocked_while_covered(action)) ||
           KLPDocViewController::respondsToAction(action);
}

// Must use the same test as respondsToAction. Returning false would report the action as not
// handled and let it travel on.
bool KLPMainViewController::performAction(const QString& action, plat::UserInterfaceItem* sender) {
    if (main_is_covered() && is_blocked_while_covered(action))
        return true; // taken, and dropped
    return KLPDocViewController::performAction(action, sender);
}

// Disables the menu items and buttons of blocked actions while covered; performAction still drops
// an action that is sent without this check.
bool KLPMainViewController::validateUserInterfaceItem(plat::UserInterfaceItem& item) {
    if (main_is_covered() && is_blocked_while_covered(item.action()))
        return false;
    return KLPDocViewController::validateUserInterfaceItem(item);
}

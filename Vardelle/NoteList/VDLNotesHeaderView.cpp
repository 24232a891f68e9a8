/*
 * Builds, lays out and paints the header of a note list: a title with a sort menu, search and
 * new-note buttons, and a search field that covers them while open. Whether search is open is held
 * in the hidden flag of search_container, which show_search clears and hide_search, dismiss_search
 * or complete_hide sets. Fades run on two layers outside the view tree, and redraw_frame keeps
 * drawRect copying their presented opacity to the views until the time is up. wire connects
 * targets and delegates once the header is shared. User actions reach a weakly held listener, and
 * sort choices are stored before it is told.
 */
#include "Vardelle/NoteList/VDLNotesHeaderView.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Layers/Animation.h"
#include "Platform/Layers/Layer.h"
#include "Platform/Layers/LayerTransaction.h"
#include "Platform/Text/Font.h"
#include "Platform/UI/BezierPath.h"
#include "Platform/UI/Cursor.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/TrackingArea.h"
#include "Platform/UI/Window.h"
#include "Vardelle/NoteList/VDLNoteListSort.h"
#include "Vardelle/Shell/QVRLogger.h"

#include <algorithm>
#include <cmath>

namespace {

// The setting is stored under this key and read back by it, so a renamed key would lose the user's
// choice.
const QString kStarredFirstKey = QStringLiteral("LarkspanNotesSortStarredFirst");
// These names serve both as the animated property and as the key an animation is stored under,
// which is how presented_opacity and presented_transform find it.
const QString kOpacity = QStringLiteral("opacity");
const QString kTransform = QStringLiteral("transform");

// Symbols of the system's icon set have no counterpart here: the header
// draws these glyphs instead.
const QString kChevronGlyph = QStringLiteral("\u2304");
const QString kSearchGlyph = QStringLiteral("\u2315");
const QString kNewNoteGlyph = QStringLiteral("\u270e");
const QString kClearGlyph = QStringLiteral("\u2715");

plat::Font font_or_bold(const char* name, double size) {
    if (auto font = plat::Font::named(QString::fromLatin1(name), size))
        return *font;
    return plat::Font::bold_system(size);
}

std::shared_ptr<plat::TextField> glyph_label(const QString& glyph, double size) {
    auto label = plat::TextField::labelWithString(glyph, plat::Font::system(size, plat::FontWeight::Medium));
    label->setAlignment(plat::TextAlignment::Center);
    return label;
}

// The value shown now of an animated property, or `otherwise` when no
// animation of that key runs.
double presented_opacity(const plat::Layer& layer, double otherwise) {
    return layer.animationForKey(kOpacity) ? layer.presentation().opacity : otherwise;
}
plat::AffineTransform presented_transform(const plat::Layer& layer, const plat::AffineTransform& otherwise) {
    return layer.animationForKey(kTransform) ? layer.presentation().transform : otherwise;
}

void add_basic(plat::Layer& layer, const QString& key, plat::LayerValue from, plat::LayerValue to,
               double duration, const plat::TimingFunction& curve) {
    auto animation = plat::BasicAnimation::animationWithKeyPath(key);
    animation->setFromValue(std::move(from));
    animation->setToValue(std::move(to));
    animation->setDuration(duration);
    animation->setTimingFunction(curve);
    animation->setFillMode(plat::FillMode::Forwards);
    // With forward filling, a finished animation stays and holds its end value until
    // removeAllAnimations. presented_opacity therefore still reports it after the duration has
    // passed, and each later change has to remove the old animations first.
    animation->setRemovedOnCompletion(false);
    layer.addAnimation(*animation, key);
}

void log_verbose(const QString& message) {
    QVRLogger::app_log().verbose(message);
}

bool search_container_shown_above(const plat::View& view) {
    auto* header = dynamic_cast<VDLNotesHeaderView*>(view.superview());
    return header && !header->search_container->isHidden();
}

} // namespace

// ---------------------------------------------------------------- small views

void VDLHeaderTitleView::resetCursorRects() {
    // While search covers the title no arrow area is claimed, so it does not compete with the
    // cursor of the search field above. refresh_cursor_rects has to follow each change of
    // visibility for this to be asked again.
    if (!search_container_shown_above(*this))
        addCursorRect(bounds(), plat::Cursor::arrowCursor());
}

bool VDLHeaderSearchField::acceptsFirstResponder() const {
    // A field inside the hidden search container refuses focus, so show_search has to unhide the
    // container before it makes the field first responder.
    return !isHiddenOrHasHiddenAncestor() && isEditable();
}

VDLHeaderButton::VDLHeaderButton() {
    setRefusesFirstResponder(true);
    setBezelStyle(BezelStyle::Borderless);
    setImagePosition(ImagePosition::NoImage);
}

std::optional<plat::Color> VDLHeaderButton::circle_color() const {
    if (!hovered && !pressed)
        return std::nullopt;
    // The tint contrasts with the background: on dark, white at 0.1 when hovered and 0.15 when
    // pressed; on light, black at 0.05 and 0.1. The pressed flag is tested on its own, so the
    // circle shows during a press even without hover.
    if (dark_background)
        return plat::Color::white(1, pressed ? 0.15 : 0.1);
    return plat::Color::white(0, pressed ? 0.1 : 0.05);
}

void VDLHeaderButton::updateTrackingAreas() {
    // The old area is removed first, or each update would leave another one reporting the same
    // mouse moves. The rectangle can stay empty because InVisibleRect makes the area follow the
    // visible part of the view.
    if (tracking_area)
        removeTrackingArea(tracking_area.get());
    tracking_area = std::make_shared<plat::TrackingArea>(plat::Rect{},
                                                         plat::TrackingArea::MouseEnteredAndExited |
                                                             plat::TrackingArea::ActiveInKeyWindow |
                                                             plat::TrackingArea::InVisibleRect,
                                                         shared());
    addTrackingArea(tracking_area);
}

void VDLHeaderButton::mouseEntered(const plat::Event&) {
    hovered = true;
    setNeedsDisplay(true);
}

void VDLHeaderButton::mouseExited(const plat::Event&) {
    hovered = false;
    setNeedsDisplay(true);
}

void VDLHeaderButton::mouseDown(const plat::Event& e) {
    pressed = true;
    setNeedsDisplay(true);
    // The base class handles the click inside this call, so the pressed look lasts exactly as long
    // as the call does.
    plat::Button::mouseDown(e);
    pressed = false;
    setNeedsDisplay(true);
}

void VDLHeaderButton::resetCursorRects() {
    if (!search_container_shown_above(*this))
        addCursorRect(bounds(), plat::Cursor::arrowCursor());
}

void VDLHeaderButton::drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) {
    if (const auto color = circle_color()) {
        // The circle takes the shorter side and is centred: a 40 by 32 button gets a diameter of
        // 32 starting at x 4. It is filled before the base class draws, so the glyph lies on top.
        const double d = std::min(bounds().width(), bounds().height());
        const plat::Rect circle{(bounds().width() - d) / 2, (bounds().height() - d) / 2, d, d};
        context.setFillColor(*color);
        context.fillPath(plat::BezierPath::oval(circle));
    }
    plat::Button::drawRect(context, dirty);
}

// ---------------------------------------------------------------- the header

VDLNotesHeaderView::VDLNotesHeaderView()
    : plat::View(plat::Rect{0, 0, 380, kBandHeight}), title(KLPLocalizedString(QStringLiteral("Notes"))),
      pill_layer(plat::Layer::layer()), title_layer(plat::Layer::layer()) {
    setWantsLayer(true);
    setTranslatesAutoresizingMaskIntoConstraints(false);
    setup();
}

VDLNotesHeaderView::~VDLNotesHeaderView() {
    // A pending redraw holds only a weak pointer, but it is registered under this address, so it
    // is withdrawn before the address goes out of use.
    plat::MainQueue::shared().cancel_previous_perform_requests(this);
}

void VDLNotesHeaderView::redraw_during(double seconds) {
    // The later deadline wins: if frames are due until 10.4 and a 0.04 second fade starts at 10.3,
    // they still run until 10.4.
    m_redraw_until = std::max(m_redraw_until, plat::Date::now().seconds_since_1970() + seconds);
    redraw_frame();
}

void VDLNotesHeaderView::redraw_frame() {
    // The pill and title layers belong to no drawn tree: the header draws
    // their presented values itself, a frame at a time while they move.
    setNeedsDisplay(true);
    // The view was marked for display before this test, so one more frame is drawn after the
    // deadline and shows the final values.
    if (plat::Date::now().seconds_since_1970() > m_redraw_until)
        return;
    std::weak_ptr<VDLNotesHeaderView> weak = self();
    auto& main = plat::MainQueue::shared();
    // Withdrawing the pending frame keeps a single chain of redraws; a second redraw_during would
    // otherwise start another beside it.
    main.cancel_previous_perform_requests(this, "redraw_frame");
    main.perform_after(this, "redraw_frame", plat::duration_from_seconds(1.0 / 60), [weak] {
        if (auto header = weak.lock())
            header->redraw_frame();
    });
}

std::shared_ptr<VDLNotesHeaderView> VDLNotesHeaderView::self() {
    return std::static_pointer_cast<VDLNotesHeaderView>(shared());
}

const plat::TimingFunction& VDLNotesHeaderView::pill_curve() {
    static const plat::TimingFunction curve =
        plat::TimingFunction::functionWithControlPoints(0.12, 0.51, 0, 1);
    return curve;
}

const plat::TimingFunction& VDLNotesHeaderView::title_curve() {
    static const plat::TimingFunction curve = plat::TimingFunction::functionWithControlPoints(0, 0, 0.55, 1);
    return curve;
}

// Scales about the centre of the pill: for 300 by 32 the fixed point is 150, 16 and the result 90
// by 9.6. The bounds come from layout, which therefore has to run first.
plat::AffineTransform VDLNotesHeaderView::pill_shrunk_transform() const {
    const plat::Rect b = pill_layer->bounds();
    return plat::AffineTransform::scale(0.3, 0.3, {b.width() / 2, b.height() / 2});
}

plat::AffineTransform VDLNotesHeaderView::title_shrunk_transform() const {
    const plat::Rect b = title_layer->bounds();
    return plat::AffineTransform::scale(0.3, 0.3, {0, b.height() / 2});
}

void VDLNotesHeaderView::setup() {
    title_container = std::make_shared<VDLHeaderTitleView>();
    title_container->setWantsLayer(true);
    addSubview(title_container);
    title_label = plat::TextField::labelWithString(title, font_or_bold("AvenirNext-DemiBold", 20));
    title_label->setLineBreakMode(plat::LineBreakMode::TruncatingTail);
    title_container->addSubview(title_label);
    chevron_view = glyph_label(kChevronGlyph, 11);
    title_container->addSubview(chevron_view);

    search_button = std::make_shared<VDLHeaderButton>();
    search_button->setTitle(kSearchGlyph);
    search_button->setToolTip(KLPLocalizedString(QStringLiteral("Search")));
    // The action is only a name; it has to match a string passed to add_action below, as the
    // actions of the menu items do.
    search_button->setAction(QStringLiteral("toggle_search:"));
    addSubview(search_button);
    add_button = std::make_shared<VDLHeaderButton>();
    add_button->setTitle(kNewNoteGlyph);
    add_button->setToolTip(KLPLocalizedString(QStringLiteral("New Note")));
    add_button->setAction(QStringLiteral("new_note:"));
    addSubview(add_button);

    // Added last: while shown it lies above the title and both buttons.
    search_container = std::make_shared<plat::View>();
    search_container->setWantsLayer(true);
    search_container->setHidden(true);
    addSubview(search_container);
    pill_view = std::make_shared<plat::View>();
    pill_view->setWantsLayer(true);
    search_container->addSubview(pill_view);
    search_icon = glyph_label(kSearchGlyph, 13);
    pill_view->addSubview(search_icon);
    search_field = std::make_shared<VDLHeaderSearchField>();
    search_field->setBordered(false);
    search_field->setDrawsBackground(false);
    search_field->setFont(plat::Font::system(14));
    search_field->setPlaceholderString(KLPLocalizedString(QStringLiteral("Search")));
    search_field->setLineBreakMode(plat::LineBreakMode::TruncatingTail);
    pill_view->addSubview(search_field);
    clear_button = std::make_shared<plat::Button>();
    clear_button->setTitle(kClearGlyph);
    clear_button->setBezelStyle(plat::Button::BezelStyle::Borderless);
    clear_button->setToolTip(KLPLocalizedString(QStringLiteral("Clear")));
    clear_button->setAction(QStringLiteral("clear_search:"));
    clear_button->setHidden(true);
    pill_view->addSubview(clear_button);

    // Buttons without a target send along the responder chain, whose next
    // stop after a button is this header.
    add_action(QStringLiteral("new_note:"), [this](plat::UserInterfaceItem*) {
        if (auto listener = delegate.lock())
            listener->header_new_note(*this);
    });
    add_action(QStringLiteral("toggle_search:"), [this](plat::UserInterfaceItem*) { toggle_search(); });
    add_action(QStringLiteral("clear_search:"), [this](plat::UserInterfaceItem*) { clear_search(); });
    add_action(QStringLiteral("sort_chosen:"),
               [this](plat::UserInterfaceItem* sender) { sort_chosen(sender); });
    add_action(QStringLiteral("toggle_starred_first:"),
               [this](plat::UserInterfaceItem*) { toggle_starred_first(); });

    title_menu = std::make_shared<plat::Menu>();
    // With automatic enabling off, the items keep the state given here and in update_title_menu;
    // the count and the Sort By heading stay disabled.
    title_menu->setAutoenablesItems(false);
    count_item = std::make_shared<plat::MenuItem>();
    count_item->setEnabled(false);
    title_menu->addItem(count_item);
    title_menu->addItem(plat::MenuItem::separatorItem());
    auto sort_by = std::make_shared<plat::MenuItem>(KLPLocalizedString(QStringLiteral("Sort By")));
    sort_by->setEnabled(false);
    title_menu->addItem(sort_by);
    // Each pair holds the text to localize and the raw sort key. The key has to be one that
    // notes_sort_from_raw accepts and raw_value returns, or the item neither sorts nor shows its
    // check mark.
    const std::pair<const char*, const char*> sorts[] = {
        {"Date Modified", "modified"}, {"Date Created", "created"}, {"Title (A\u2013Z)", "title"}};
    for (const auto& [name, key] : sorts) {
        auto item = std::make_shared<plat::MenuItem>(KLPLocalizedString(QString::fromUtf8(name)),
                                                     QStringLiteral("sort_chosen:"));
        item->setRepresentedObject(QString::fromLatin1(key));
        sort_items.push_back(item);
        title_menu->addItem(item);
    }
    title_menu->addItem(plat::MenuItem::separatorItem());
    starred_first_item = std::make_shared<plat::MenuItem>(
        KLPLocalizedString(QStringLiteral("Starred Notes First")), QStringLiteral("toggle_starred_first:"));
    title_menu->addItem(starred_first_item);
    apply_colors();
}

// Also called by show_title_menu and show_search, since the header may be asked for its menu or
// its search before it enters a window.
void VDLNotesHeaderView::wire() {
    // Targets and delegates are held weakly and need the shared header,
    // which exists only after construction.
    if (m_wired)
        return;
    m_wired = true;
    auto me = self();
    for (const auto& control : {std::static_pointer_cast<plat::Button>(add_button),
                                std::static_pointer_cast<plat::Button>(search_button),
                                std::static_pointer_cast<plat::Button>(clear_button)})
        control->setTarget(me);
    for (const auto& item : title_menu->items())
        if (!item->action().isEmpty())
            item->setTarget(me);
    // The pointer shares ownership with the header but points at its MenuDelegate base; the text
    // field delegate is made the same way.
    title_menu->setDelegate(std::shared_ptr<plat::MenuDelegate>(me, static_cast<plat::MenuDelegate*>(this)));
    search_field->setDelegate(
        std::shared_ptr<plat::TextFieldDelegate>(me, static_cast<plat::TextFieldDelegate*>(this)));
    // The header owns the title view and with it this handler, so a strong pointer here would keep
    // the header alive for good.
    std::weak_ptr<VDLNotesHeaderView> weak = me;
    title_container->click_handler = [weak] {
        if (auto header = weak.lock())
            header->show_title_menu();
    };
}

void VDLNotesHeaderView::viewDidMoveToWindow() {
    plat::View::viewDidMoveToWindow();
    if (window())
        wire();
}

void VDLNotesHeaderView::layout() {
    // Everything is centred in the 52-point band at the bottom.
    const plat::Rect b = bounds();
    // A header 80 points high has its middle line at 54, so the 32-point buttons reach from 38 to
    // 70 and the extra height stays empty above.
    const double mid = b.height() - kBandHeight / 2;
    search_button->setFrame({b.width() - 12 - 32, mid - 16, 32, 32});
    add_button->setFrame({b.width() - 12 - 32 - 4 - 32, mid - 16, 32, 32});
    const double chevron_width = 14;
    // The title gets its natural width up to the room left of the buttons, so add_button is placed
    // first. At a width of 380 that button starts at 300 and the title has at most 257; longer
    // text is truncated at its tail, and a very narrow header gives 0, not a negative width.
    const double title_width = std::min(title_label->intrinsicContentSize().width,
                                        std::max(0.0, add_button->frame().x() - 8 - 16 - 5 - chevron_width));
    title_container->setFrame({16, mid - 14, title_width + 5 + chevron_width, 28});
    title_label->setFrame({0, 0, title_width, 28});
    chevron_view->setFrame({title_width + 5, 1, chevron_width, 28});
    search_container->setFrame({12, mid - 16, std::max(0.0, b.width() - 24), 32});
    const plat::Rect pill{0, 0, search_container->frame().width(), 32};
    pill_view->setFrame(pill);
    search_icon->setFrame({11, 0, 16, 32});
    clear_button->setFrame({pill.width() - 9 - 18, 7, 18, 18});
    // In a 356-point pill the field runs from 33 to 323 and ends 6 points before the clear button
    // at 329.
    search_field->setFrame({11 + 16 + 6, 7, std::max(0.0, pill.width() - 9 - 18 - 6 - 33), 18});
    pill_layer->setBounds({0, 0, pill.width(), pill.height()});
    title_layer->setBounds({0, 0, title_container->frame().width(), 28});
    plat::View::layout();
}

void VDLNotesHeaderView::drawRect(plat::GraphicsContext& context, const plat::Rect&) {
    context.setFillColor(plat::Color::hsb(0, 0, dark_mode ? 0.18 : 0.98, 1));
    context.fillRect(bounds());
    // The pill and the title box show their layers' presented opacity.
    title_container->setAlphaValue(title_layer->presentation().opacity);
    // When no animation is on a layer, the presented opacity is the layer's own, so whoever ends a
    // fade also has to leave the right opacity on the layer.
    pill_view->setAlphaValue(pill_layer->presentation().opacity);
    if (!search_container->isHidden()) {
        const plat::Rect pill = search_container->frame();
        context.setFillColor(dark_mode ? plat::Color::white(1, 0.1) : plat::Color::white(1));
        context.fillPath(plat::BezierPath::roundedRect(pill, 16, 16));
        context.setStrokeColor(dark_mode ? plat::Color::white(1, 0.14) : plat::Color::white(0, 0.12));
        context.setLineWidth(1);
        context.strokePath(plat::BezierPath::roundedRect(pill, 16, 16));
    }
}

void VDLNotesHeaderView::set_title(const QString& text) {
    title = text;
    title_label->setStringValue(text);
    setNeedsLayout(true);
}

// Colours follow the dark_mode flag, so this has to run after the flag changes for labels and
// tints to agree with what drawRect paints.
void VDLNotesHeaderView::apply_colors() {
    const plat::Color text = dark_mode ? plat::Color::white(1) : plat::Color::hsb(0.5, 0, 0.25, 1);
    const plat::Color faint = dark_mode ? plat::Color::white(1, 0.55) : plat::Color::white(0, 0.45);
    title_label->setTextColor(text);
    search_field->setTextColor(text);
    add_button->setContentTintColor(text);
    search_button->setContentTintColor(text);
    chevron_view->setTextColor(faint);
    search_icon->setTextColor(faint);
    clear_button->setContentTintColor(faint);
    for (const auto& button : {add_button, search_button}) {
        button->dark_background = dark_mode;
        button->setNeedsDisplay(true);
    }
    setNeedsDisplay(true);
}

void VDLNotesHeaderView::viewDidChangeEffectiveAppearance() {
    apply_colors();
}

// ---------------------------------------------------------------- the title menu

void VDLNotesHeaderView::show_title_menu() {
    wire();
    title_menu->popUpMenuPositioningItem(nullptr, {0, title_container->bounds().height() + 5},
                                         title_container.get());
}

void VDLNotesHeaderView::menuWillOpen(plat::Menu&) {
    update_title_menu();
}

void VDLNotesHeaderView::update_title_menu() {
    auto listener = delegate.lock();
    const int count = listener ? listener->header_note_count(*this) : 0;
    // Only a count of 1 takes the singular; 0 reads as 0 notes. A translation has to keep the %d,
    // which is replaced as plain text.
    count_item->setTitle(count == 1 ? KLPLocalizedString(QStringLiteral("1 note"))
                                    : KLPLocalizedString(QStringLiteral("%d notes"))
                                          .replace(QStringLiteral("%d"), QString::number(count)));
    const QString current = raw_value(VDLNoteListSort::stored_notes_sort());
    const bool enabled = listener ? listener->header_sort_enabled(*this) : true;
    for (const auto& item : sort_items) {
        const auto* key = std::any_cast<QString>(&item->representedObject());
        item->setState(key && *key == current ? plat::ControlStateValue::On : plat::ControlStateValue::Off);
        item->setEnabled(enabled);
    }
    starred_first_item->setState(plat::UserDefaults::standard().boolean(kStarredFirstKey)
                                     ? plat::ControlStateValue::On
                                     : plat::ControlStateValue::Off);
    starred_first_item->setEnabled(enabled);
}

void VDLNotesHeaderView::sort_chosen(plat::UserInterfaceItem* sender) {
    auto* item = dynamic_cast<plat::MenuItem*>(sender);
    const auto* key = item ? std::any_cast<QString>(&item->representedObject()) : nullptr;
    if (!key)
        return;
    const auto sort = notes_sort_from_raw(*key);
    // Choosing the sort already in use stores nothing and tells no one.
    if (!sort || *sort == VDLNoteListSort::stored_notes_sort())
        return;
    // Stored before the call, which carries no sort: a listener that reads the stored value gets
    // the new one.
    VDLNoteListSort::store_notes_sort(*sort);
    if (auto listener = delegate.lock())
        listener->header_sort_changed(*this);
}

// Flips the stored flag and reports it as a change of sort, so the listener learns of both
// settings through one call.
void VDLNotesHeaderView::toggle_starred_first() {
    auto& defaults = plat::UserDefaults::standard();
    (void)defaults.set(kStarredFirstKey, plat::Value(!defaults.boolean(kStarredFirstKey)));
    if (auto listener = delegate.lock())
        listener->header_sort_changed(*this);
}

// ---------------------------------------------------------------- the search field

QString VDLNotesHeaderView::search_text() const {
    return search_field->stringValue();
}

void VDLNotesHeaderView::update_clear_button() {
    clear_button->setHidden(search_field->stringValue().isEmpty());
}

void VDLNotesHeaderView::set_search_text(const QString& text, bool notify) {
    // The same text gives no notification, even when asked for, so clearing an empty field is
    // silent. The clear button is still brought into line.
    if (text == search_field->stringValue()) {
        update_clear_button();
        return;
    }
    search_field->setStringValue(text);
    clear_button->setHidden(text.isEmpty());
    if (notify)
        if (auto listener = delegate.lock())
            listener->header_search_changed(*this, text);
}

bool VDLNotesHeaderView::is_search_editing() const {
    auto* w = window();
    return w && w->firstResponder() == search_field.get();
}

void VDLNotesHeaderView::clear_search() {
    set_search_text(QString(), true);
    auto* w = window();
    if (w && w->firstResponder() != search_field.get()) {
        log_verbose(QStringLiteral("first responder: header clear_search -> search field"));
        w->makeFirstResponder(search_field.get());
    }
}

// For typed text the field already holds the new value, so set_search_text would see no
// difference; the listener is told directly here.
void VDLNotesHeaderView::search_text_changed() {
    update_clear_button();
    if (auto listener = delegate.lock())
        listener->header_search_changed(*this, search_field->stringValue());
}

void VDLNotesHeaderView::controlTextDidChange(plat::TextField&) {
    search_text_changed();
}

bool VDLNotesHeaderView::control_textView_doCommandBySelector(plat::TextField&, const QString& selector) {
    // True means the command is dealt with: Escape closes the search and Return is swallowed,
    // while other commands get their normal handling.
    if (selector == QLatin1String("cancelOperation:")) {
        hide_search(true);
        return true;
    }
    return selector == QLatin1String("insertNewline:");
}

void VDLNotesHeaderView::toggle_search() {
    if (search_container->isHidden())
        show_search(true);
    else
        hide_search(true);
}

void VDLNotesHeaderView::refresh_cursor_rects() {
    auto* w = window();
    if (!w)
        return;
    for (plat::View* view :
         {static_cast<plat::View*>(title_container.get()), static_cast<plat::View*>(add_button.get()),
          static_cast<plat::View*>(search_button.get())})
        w->invalidateCursorRectsForView(view);
}

void VDLNotesHeaderView::show_search(bool animated) {
    if (!search_container->isHidden())
        return;
    wire();
    search_container->setHidden(false);
    refresh_cursor_rects();
    // Emptied without a notification; the listener hears of the opening through
    // header_search_opened instead.
    set_search_text(QString(), false);
    title_container->setAlphaValue(0);
    if (auto* w = window()) {
        log_verbose(QStringLiteral("first responder: header show_search -> search field"));
        w->makeFirstResponder(search_field.get());
    }
    if (auto listener = delegate.lock())
        listener->header_search_opened(*this);
    // Layout has to be current before the shrunk transforms are computed, as they read the layer
    // bounds set there.
    layoutSubtreeIfNeeded();
    if (!animated) {
        // A finished animation still covers the layer's own value, so it has to go before the
        // opacity set here can show.
        pill_layer->removeAllAnimations();
        title_layer->removeAllAnimations();
        pill_layer->setOpacity(1);
        title_layer->setOpacity(0);
        setNeedsDisplay(true);
        return;
    }
    // A fade still on the layers is taken over where it stands; otherwise the start is the closed
    // look, pill at 0 and title at 1. These values are read before the animations are removed,
    // since removal loses them.
    const double pill_opacity = presented_opacity(*pill_layer, 0);
    const auto pill_transform = presented_transform(*pill_layer, pill_shrunk_transform());
    const double title_opacity = presented_opacity(*title_layer, 1);
    const auto title_transform = presented_transform(*title_layer, plat::AffineTransform::identity());
    // The time shrinks with the distance left: from 0 the fade takes 0.4 seconds, from 0.75 it
    // takes 0.1, and never less than 0.04.
    const double duration = 0.4 * std::max(1 - pill_opacity, 0.1);
    pill_layer->removeAllAnimations();
    title_layer->removeAllAnimations();
    plat::LayerTransaction::begin();
    // The layers get their end opacity at once, without the implicit animation such a change would
    // start; the explicit ones below show the way there.
    plat::LayerTransaction::setDisableActions(true);
    pill_layer->setOpacity(1);
    title_layer->setOpacity(0);
    add_basic(*pill_layer, kOpacity, pill_opacity, 1.0, duration, pill_curve());
    add_basic(*pill_layer, kTransform, pill_transform, plat::AffineTransform::identity(), duration,
              pill_curve());
    add_basic(*title_layer, kOpacity, title_opacity, 0.0, duration, title_curve());
    add_basic(*title_layer, kTransform, title_transform, title_shrunk_transform(), duration, title_curve());
    plat::LayerTransaction::commit();
    redraw_during(duration);
}

void VDLNotesHeaderView::hide_search(bool animated) {
    if (search_container->isHidden())
        return;
    const bool was_editing = is_search_editing();
    if (!animated) {
        pill_layer->removeAllAnimations();
        title_layer->removeAllAnimations();
        pill_layer->setOpacity(0);
        title_layer->setOpacity(1);
        search_container->setHidden(true);
        refresh_cursor_rects();
        title_container->setAlphaValue(1);
        finish_hide(was_editing);
        setNeedsDisplay(true);
        return;
    }
    const double pill_opacity = presented_opacity(*pill_layer, 1);
    const auto pill_transform = presented_transform(*pill_layer, plat::AffineTransform::identity());
    const double title_opacity = presented_opacity(*title_layer, 0);
    const auto title_transform = presented_transform(*title_layer, title_shrunk_transform());
    const double duration = 0.4 * std::max(pill_opacity, 0.1);
    pill_layer->removeAllAnimations();
    title_layer->removeAllAnimations();
    title_container->setAlphaValue(1);
    // Text, focus and listener are dealt with at the start of the fade; only hiding the container
    // waits for complete_hide.
    finish_hide(was_editing);
    std::weak_ptr<VDLNotesHeaderView> weak = self();
    plat::LayerTransaction::begin();
    plat::LayerTransaction::setDisableActions(true);
    // The fade may outlast the header, so the block holds it weakly.
    plat::LayerTransaction::setCompletionBlock([weak] {
        if (auto header = weak.lock())
            header->complete_hide();
    });
    pill_layer->setOpacity(0);
    title_layer->setOpacity(1);
    add_basic(*title_layer, kOpacity, title_opacity, 1.0, duration, title_curve());
    add_basic(*title_layer, kTransform, title_transform, plat::AffineTransform::identity(), duration,
              title_curve());
    add_basic(*pill_layer, kOpacity, pill_opacity, 0.0, duration, pill_curve());
    add_basic(*pill_layer, kTransform, pill_transform, pill_shrunk_transform(), duration, pill_curve());
    plat::LayerTransaction::commit();
    redraw_during(duration);
}

// Closes at once and silently: the listener is not called and the focus is not moved here. During
// finish_hide the call does nothing, so a listener that dismisses the search from
// header_search_closed does not interfere with the close in progress.
void VDLNotesHeaderView::dismiss_search() {
    if (search_container->isHidden() || m_hiding)
        return;
    pill_layer->removeAllAnimations();
    title_layer->removeAllAnimations();
    pill_layer->setOpacity(0);
    title_layer->setOpacity(1);
    search_container->setHidden(true);
    refresh_cursor_rects();
    title_container->setAlphaValue(1);
    set_search_text(QString(), false);
    setNeedsDisplay(true);
}

void VDLNotesHeaderView::finish_hide(bool was_editing) {
    m_hiding = true;
    if (was_editing)
        if (auto* w = window()) {
            log_verbose(QStringLiteral("first responder: header finish_hide -> window (search closed)"));
            // Making the window itself first responder takes the focus from the field; if
            // something else had it, it is left there.
            w->makeFirstResponder(w);
        }
    // Emptied before the listener is called, so search_text is already empty in
    // header_search_closed, and without a separate search notification.
    set_search_text(QString(), false);
    if (auto listener = delegate.lock())
        listener->header_search_closed(*this);
    m_hiding = false;
}

void VDLNotesHeaderView::complete_hide() {
    // An opening started since the close: the search stays open.
    if (auto running =
            std::dynamic_pointer_cast<const plat::BasicAnimation>(pill_layer->animationForKey(kOpacity)))
        if (running->toValue() && std::holds_alternative<double>(*running->toValue()) &&
            std::get<double>(*running->toValue()) == 1.0)
            return;
    search_container->setHidden(true);
    refresh_cursor_rects();
    // Removing the finished animations uncovers the layers' own opacity, which hide_search already
    // set to 0 and 1, so nothing jumps. The next show_search then starts from the closed look.
    pill_layer->removeAllAnimations();
    title_layer->removeAllAnimations();
    setNeedsDisplay(true);
}

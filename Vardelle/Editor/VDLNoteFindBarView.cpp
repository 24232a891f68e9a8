/*
 * Searches a note's text view from a bar, marks the matches, steps through them and replaces them.
 * Typing, a changed option and an edit of the note all lead to update_matches, which recomputes
 * the ranges, chooses the current one and then refreshes highlights, counter and scroll position
 * from m_matches and m_current_index. The index is -1 when there is no match. activate starts
 * following the note's edits and deactivate stops it, selecting the current match in the note. The
 * search options live in the user defaults, not in the bar.
 */
#include "Vardelle/Editor/VDLNoteFindBarView.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Orvane/Core/Views/KLPCursorRects.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/BezierPath.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/LayoutManager.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/Window.h"

#include <QRegularExpression>

namespace {

constexpr double kButtonSize = 24;
constexpr double kSmallButtonSize = 14;
constexpr double kFieldGroupHeight = 30;
// Up to this width a longer counter takes no more room than an empty one, so the search field
// keeps its size while the numbers change.
constexpr double kCounterMinWidth = 60;

// The bar's symbols drawn as text: this desktop has no symbol images.
QString symbol_glyph(const QString& symbol) {
    if (symbol == u"chevron.left")
        return QStringLiteral("‹");
    if (symbol == u"chevron.right")
        return QStringLiteral("›");
    if (symbol == u"chevron.down")
        return QStringLiteral("⌄");
    if (symbol == u"xmark")
        return QStringLiteral("✕");
    if (symbol == u"xmark.circle.fill")
        return QStringLiteral("⊗");
    if (symbol == u"magnifyingglass")
        return QStringLiteral("⌕");
    // An unknown name is shown as its own text, so a symbol without a glyph here still gives a
    // visible button.
    return symbol;
}

std::shared_ptr<plat::Button> symbol_button(const QString& symbol, double point_size,
                                            plat::FontWeight weight) {
    auto button = std::make_shared<plat::Button>();
    button->setTitle(symbol_glyph(symbol));
    button->setBordered(false);
    button->setFont(plat::Font::system(point_size, weight));
    button->setContentTintColor(plat::Color::system(plat::SystemColor::SecondaryLabel));
    // A click on such a button leaves the keyboard focus in the field being typed in.
    button->setRefusesFirstResponder(true);
    return button;
}

// The counter's "%ld of %ld" (as localised) with the two numbers in order.
QString plat_format_counter(QString format, qint64 current, qint64 count) {
    // The search for the second place starts where the first was found; digits never contain
    // "%ld", so the number just put in cannot match. With 3 and 12, "%ld of %ld" turns into "3 of
    // %ld" and then "3 of 12". A translation with a single place gets only the current number.
    const qsizetype first = format.indexOf(QStringLiteral("%ld"));
    if (first >= 0)
        format.replace(first, 3, QString::number(current));
    const qsizetype second = format.indexOf(QStringLiteral("%ld"), first < 0 ? 0 : first);
    if (second >= 0)
        format.replace(second, 3, QString::number(count));
    return format;
}

void log_first_responder(const char* function, int line, const QString& what) {
    KLPLogger::shared().WQMLogVerbose("%s [Line %d] first responder -> %@", {function, line, what});
}

// Centres vertically only; x is taken as given. A 14 high button in a 30 high group sits at (30 -
// 14) / 2 = 8.
plat::Rect centred_rect(double x, double width, double height, double container_height) {
    return {x, (container_height - height) / 2, width, height};
}

} // namespace

// MARK: Search field

bool VDLNoteFindTextField::becomeFirstResponder() {
    // The handler runs only when the base class has accepted the focus, and it reports only the
    // start of editing. The end reaches the bar through controlTextDidEndEditing.
    const bool accepted = plat::TextField::becomeFirstResponder();
    if (accepted && focus_handler)
        focus_handler(true);
    return accepted;
}

// MARK: Field group

VDLNoteFindFieldView::VDLNoteFindFieldView(plat::Rect frame) : plat::View(frame) {}

// The buttons carry only the names of their actions; the bar given here is the target and must
// have actions registered under the same names.
void VDLNoteFindFieldView::build(const std::shared_ptr<plat::Responder>& bar) {
    m_icon_view = plat::TextField::labelWithString(symbol_glyph(QStringLiteral("magnifyingglass")));
    m_icon_view->setFont(plat::Font::system(12, plat::FontWeight::Medium));
    m_icon_view->setTextColor(plat::Color::system(plat::SystemColor::SecondaryLabel));
    addSubview(m_icon_view);

    m_options_button = symbol_button(QStringLiteral("chevron.down"), 9, plat::FontWeight::Bold);
    m_options_button->setToolTip(KLPLocalizedString(QStringLiteral("Search Options")));
    m_options_button->setTarget(bar);
    m_options_button->setAction(QStringLiteral("toggle_options_menu:"));
    addSubview(m_options_button);

    m_text_field = std::make_shared<VDLNoteFindTextField>();
    m_text_field->setBordered(false);
    m_text_field->setDrawsBackground(false);
    m_text_field->setFont(plat::Font::system(13));
    m_text_field->setPlaceholderString(KLPLocalizedString(QStringLiteral("Search")));
    m_text_field->setLineBreakMode(plat::LineBreakMode::TruncatingTail);
    addSubview(m_text_field);

    m_clear_button = symbol_button(QStringLiteral("xmark.circle.fill"), 12, plat::FontWeight::Medium);
    m_clear_button->setToolTip(KLPLocalizedString(QStringLiteral("Clear")));
    m_clear_button->setTarget(bar);
    m_clear_button->setAction(QStringLiteral("clear_pressed:"));
    // Starts hidden because the field starts empty; update_clear_button shows it once there is
    // text.
    m_clear_button->setHidden(true);
    addSubview(m_clear_button);
}

void VDLNoteFindFieldView::setEditing(bool editing) {
    if (m_editing == editing)
        return;
    m_editing = editing;
    setNeedsDisplay(true);
}

void VDLNoteFindFieldView::drawRect(plat::GraphicsContext& context, const plat::Rect&) {
    const double line_width = m_editing ? 3 : 1;
    // A stroke lies half on each side of its path, so the box shrinks by half the line width to
    // keep the stroke inside the bounds: 1.5 for the 3 wide ring while editing.
    const plat::Rect box = bounds().inset(line_width / 2, line_width / 2);
    context.setFillColor(plat::Color::system(plat::SystemColor::TextBackground));
    context.fillPath(plat::BezierPath::roundedRect(box, 8, 8));
    context.setStrokeColor(
        plat::Color::system(m_editing ? plat::SystemColor::Accent : plat::SystemColor::Separator));
    context.setLineWidth(line_width);
    context.strokePath(plat::BezierPath::roundedRect(box, 8, 8));
}

void VDLNoteFindFieldView::layout() {
    plat::View::layout();
    // The children sit at fixed places from both ends; the field takes the rest.
    const double h = bounds().size.height;
    const double w = bounds().size.width;
    // Layout may run before build has made the children. build makes them all together, so the
    // first one stands for the rest.
    if (m_icon_view) {
        m_icon_view->setFrame(centred_rect(9, kSmallButtonSize, kSmallButtonSize, h));
        m_options_button->setFrame(
            centred_rect(9 + kSmallButtonSize + 1, kSmallButtonSize, kSmallButtonSize, h));
        // Icon from 9 to 23, options button from 24 to 38, field from 43. In a group 200 wide the
        // clear button starts at 178 and the field gets 178 - 4 - 43 = 131. The clear button's
        // place is kept while it is hidden, so the field does not change width when text appears.
        const double field_x = 9 + 2 * kSmallButtonSize + 1 + 5;
        const double clear_x = w - 8 - kSmallButtonSize;
        const double field_height = m_text_field->intrinsicContentSize().height;
        m_text_field->setFrame(centred_rect(field_x, std::max(0.0, clear_x - 4 - field_x), field_height, h));
        m_clear_button->setFrame(centred_rect(clear_x, kSmallButtonSize, kSmallButtonSize, h));
    }
}

void VDLNoteFindFieldView::resetCursorRects() {
    KLPAddArrowCursorRects(*this);
}

// MARK: Bar

std::shared_ptr<VDLNoteFindBarView> VDLNoteFindBarView::make(plat::Rect frame) {
    // build is a second step because it calls shared(), which needs the bar to be owned by a
    // shared pointer already; a constructor could not do that. Bars are therefore made here and
    // not directly.
    auto bar = std::make_shared<VDLNoteFindBarView>(frame);
    bar->build();
    return bar;
}

VDLNoteFindBarView::VDLNoteFindBarView(plat::Rect frame) : plat::View(frame) {}

VDLNoteFindBarView::~VDLNoteFindBarView() {
    // Delayed calls are filed under this address, so they are cancelled before it can belong to
    // another object.
    plat::MainQueue::shared().cancel_previous_perform_requests(this);
    if (m_text_change_observer)
        plat::NotificationCenter::shared().remove_observer(*m_text_change_observer);
    // Highlights must not outlive the bar that put them there.
    if (const std::shared_ptr<plat::TextView> view = m_text_view.lock(); view && m_highlighted)
        if (const auto manager = view->layoutManager())
            manager->removeTemporaryAttribute(plat::AttributeKey::BackgroundColor, m_highlighted_range);
}

void VDLNoteFindBarView::build() {
    setWantsLayer(true);
    m_current_index = -1;
    m_matches.clear();
    // The bar owns these actions and the focus handler, so they must hold it weakly or it would
    // never be destroyed.
    const std::weak_ptr<VDLNoteFindBarView> weak = std::static_pointer_cast<VDLNoteFindBarView>(shared());
    // Turns a method without arguments into an action handler that drops the sender and does
    // nothing once the bar is gone.
    auto perform = [weak](void (VDLNoteFindBarView::*method)()) {
        return [weak, method](plat::UserInterfaceItem*) {
            if (const auto bar = weak.lock())
                ((*bar).*method)();
        };
    };
    add_action(QStringLiteral("previous_pressed:"), perform(&VDLNoteFindBarView::previous_pressed));
    add_action(QStringLiteral("next_pressed:"), perform(&VDLNoteFindBarView::next_pressed));
    add_action(QStringLiteral("close_pressed:"), perform(&VDLNoteFindBarView::close_pressed));
    add_action(QStringLiteral("clear_pressed:"), perform(&VDLNoteFindBarView::clear_pressed));
    add_action(QStringLiteral("toggle_options_menu:"), perform(&VDLNoteFindBarView::toggle_options_menu));
    add_action(QStringLiteral("replace_all_pressed:"), perform(&VDLNoteFindBarView::replace_all_pressed));
    // This action needs its sender, since the three options share it; a sender that is not a menu
    // item is ignored.
    add_action(QStringLiteral("toggle_option:"), [weak](plat::UserInterfaceItem* sender) {
        auto* item = dynamic_cast<plat::MenuItem*>(sender);
        if (const auto bar = weak.lock(); bar && item)
            bar->toggle_option(*item);
    });

    m_field_view = std::make_shared<VDLNoteFindFieldView>();
    m_field_view->build(shared());
    m_field_view->text_field()->setDelegate(std::static_pointer_cast<plat::TextFieldDelegate>(
        std::static_pointer_cast<VDLNoteFindBarView>(shared())));
    m_field_view->text_field()->setTarget(shared());
    // The handler only ever hears of a start, so the flag is not looked at and editing is set to
    // true.
    m_field_view->text_field()->focus_handler = [weak](bool) {
        if (const auto bar = weak.lock())
            bar->m_field_view->setEditing(true);
    };
    addSubview(m_field_view);

    m_counter_label = plat::TextField::labelWithString(QString());
    m_counter_label->setFont(plat::Font::system(12));
    m_counter_label->setTextColor(plat::Color::system(plat::SystemColor::SecondaryLabel));
    m_counter_label->setAlignment(plat::TextAlignment::Right);
    addSubview(m_counter_label);

    m_prev_button = bar_button(QStringLiteral("chevron.left"), QStringLiteral("Find Previous"), {});
    m_prev_button->setAction(QStringLiteral("previous_pressed:"));
    m_next_button = bar_button(QStringLiteral("chevron.right"), QStringLiteral("Find Next"), {});
    m_next_button->setAction(QStringLiteral("next_pressed:"));
    m_close_button = bar_button(QStringLiteral("xmark"), QStringLiteral("Done"), {});
    m_close_button->setAction(QStringLiteral("close_pressed:"));

    m_replace_field = std::make_shared<plat::TextField>();
    m_replace_field->setPlaceholderString(KLPLocalizedString(QStringLiteral("Replace")));
    m_replace_field->setFont(plat::Font::system(13));
    m_replace_field->setLineBreakMode(plat::LineBreakMode::TruncatingTail);
    // The replace controls exist from the start but stay hidden until setReplace_mode shows them.
    m_replace_field->setHidden(true);
    addSubview(m_replace_field);
    m_replace_all_button = std::make_shared<plat::Button>();
    m_replace_all_button->setTitle(KLPLocalizedString(QStringLiteral("Replace All")));
    m_replace_all_button->setRefusesFirstResponder(true);
    m_replace_all_button->setTarget(shared());
    m_replace_all_button->setAction(QStringLiteral("replace_all_pressed:"));
    m_replace_all_button->setHidden(true);
    addSubview(m_replace_all_button);

    m_options_menu = std::make_shared<plat::Menu>();
    // Without this the menu would work out the enabled state by itself and override the one set
    // for each item below.
    m_options_menu->setAutoenablesItems(false);
    auto add_item = [this](const QString& title) {
        auto item = std::make_shared<plat::MenuItem>(KLPLocalizedString(title),
                                                     QStringLiteral("toggle_option:"), QString());
        item->setTarget(shared());
        item->setEnabled(true);
        m_options_menu->addItem(item);
        return item;
    };
    m_case_item = add_item(QStringLiteral("Case Sensitive"));
    m_word_item = add_item(QStringLiteral("Whole Word"));
    m_regex_item = add_item(QStringLiteral("Regular Expression"));
    // Needs all three items to exist; it ticks them from the options stored in the user defaults.
    update_option_states();
}

std::shared_ptr<plat::Button> VDLNoteFindBarView::bar_button(const QString& symbol, const QString& tooltip,
                                                             std::function<void()>) {
    // Makes the bar the target and adds the button to it; the caller still has to name the action,
    // without which a click does nothing.
    auto button = symbol_button(symbol, 12, plat::FontWeight::Semibold);
    button->setToolTip(KLPLocalizedString(tooltip));
    button->setTarget(shared());
    addSubview(button);
    return button;
}

void VDLNoteFindBarView::mouseDown(const plat::Event&) {
    // Swallowed: a click on the bar's background never reaches the editor.
}

void VDLNoteFindBarView::drawRect(plat::GraphicsContext& context, const plat::Rect&) {
    const plat::Rect box = bounds();
    context.setFillColor(plat::Color::system(plat::SystemColor::WindowBackground));
    context.fillRect(box);
    context.setFillColor(plat::Color::system(plat::SystemColor::Separator));
    context.fillRect({box.origin.x, box.max_y() - 1, box.size.width, 1});
}

void VDLNoteFindBarView::layout() {
    plat::View::layout();
    const plat::Rect box = bounds();
    // The find row, left to right: the field group, the counter, previous
    // and next; the close button keeps to the trailing edge and the field
    // group takes what is left.
    const double h = find_row_height();
    // Worked out from the right. In a bar 600 wide, close starts at 564, next at 532, previous at
    // 506, and the counter ends at 500. With a counter of 60 the field group gets 500 - 60 - 10 -
    // 12 = 418, from 12 to 430.
    const double close_x = box.size.width - 12 - kButtonSize;
    const double next_x = close_x - 8 - kButtonSize;
    const double prev_x = next_x - 2 - kButtonSize;
    const double counter_x_end = prev_x - 6;
    const double counter_width = std::max(kCounterMinWidth, m_counter_label->intrinsicContentSize().width);
    // In a very narrow bar the subtraction goes below zero; the field group then has no width
    // instead of a negative one.
    const double field_width = std::max(0.0, counter_x_end - counter_width - 10 - 12);
    m_field_view->setFrame(centred_rect(12, field_width, kFieldGroupHeight, h));
    const double counter_height = m_counter_label->intrinsicContentSize().height;
    m_counter_label->setFrame(centred_rect(counter_x_end - counter_width, counter_width, counter_height, h));
    m_prev_button->setFrame(centred_rect(prev_x, kButtonSize, kButtonSize, h));
    m_next_button->setFrame(centred_rect(next_x, kButtonSize, kButtonSize, h));
    m_close_button->setFrame(centred_rect(close_x, kButtonSize, kButtonSize, h));
    // The replace row gets its frames only in replace mode, so switching the mode on has to ask
    // for a new layout.
    if (m_replace_mode)
        layout_replace_row(box.size.width);
}

void VDLNoteFindBarView::layout_replace_row(double width) {
    // Under the find row, overlapping its bottom margin: the replace field
    // from under the field group to the Replace All button, which ends
    // where the close button ends.
    const double top = find_row_height() - 8;
    const double h = find_row_height();
    // With a title 82 wide the button is 90; in a bar 600 wide it starts at 498 and ends at 588,
    // level with the close button. The field then runs from 12 to 490.
    const double button_width = m_replace_all_button->intrinsicContentSize().width + 8;
    const double button_x = std::max(12.0, width - 12 - button_width);
    const double field_width = std::max(0.0, button_x - 8 - 12);
    const double field_height = m_replace_field->intrinsicContentSize().height;
    m_replace_field->setFrame(centred_rect(12, field_width, field_height, h).offset(0, top));
    m_replace_all_button->setFrame(centred_rect(button_x, button_width, kButtonSize, h).offset(0, top));
}

void VDLNoteFindBarView::resetCursorRects() {
    KLPAddArrowCursorRects(*this);
}

// MARK: Matching

bool VDLNoteFindBarView::option(const QString& key) {
    // Read from the user defaults at each call, so a choice outlives the bar and there is no copy
    // to keep in step.
    return plat::UserDefaults::standard().boolean(key);
}

VDLFindOptions VDLNoteFindBarView::current_options() {
    // The values are given by position and must keep the order of the fields in VDLFindOptions.
    return {option(CaseSensitiveKey), option(WholeWordKey), option(RegularExpressionKey)};
}

// Returns ranges in ascending order that never overlap and are never empty; replace_all depends on
// all three. Patterns and whole words go through a regular expression, and plain text through a
// simple search. Empty search text or an empty note gives no matches.
std::vector<plat::Range> VDLNoteFindBarView::compute_matches(const QString& search, const QString& text,
                                                             VDLFindOptions options) {
    std::vector<plat::Range> found;
    if (search.isEmpty() || text.isEmpty())
        return found;
    if (options.regular_expression || options.whole_word) {
        // Plain text searched for as a whole word is escaped, so that a dot in it matches only a
        // dot.
        QString pattern = options.regular_expression ? search : QRegularExpression::escape(search);
        // The group keeps alternatives together: "cat|dog" becomes "\b(?:cat|dog)\b". Without it
        // the first boundary would apply to "cat" alone and the last to "dog" alone.
        if (options.whole_word)
            pattern = QStringLiteral("\\b(?:%1)\\b").arg(pattern);
        // Makes word boundaries follow Unicode letters, so an accented letter counts as part of a
        // word.
        QRegularExpression::PatternOptions flags = QRegularExpression::UseUnicodePropertiesOption;
        if (!options.case_sensitive)
            flags |= QRegularExpression::CaseInsensitiveOption;
        const QRegularExpression expression(pattern, flags);
        // A pattern still being typed, such as "(", is not valid yet and simply finds nothing.
        if (!expression.isValid())
            return found;
        QRegularExpressionMatchIterator it = expression.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            // A pattern like "x*" also matches between characters; such empty matches have nothing
            // to mark or replace and are dropped.
            if (match.capturedLength() > 0)
                found.push_back({match.capturedStart(), match.capturedLength()});
        }
        return found;
    }
    const Qt::CaseSensitivity sensitivity = options.case_sensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const QStringView haystack(text);
    qsizetype from = 0;
    while (from < haystack.size()) {
        const qsizetype at = haystack.indexOf(search, from, sensitivity);
        if (at < 0)
            break;
        found.push_back({at, search.size()});
        // Goes on behind the match, so matches do not overlap: "aa" in "aaaa" is found at 0 and 2,
        // not at 1.
        from = at + search.size();
    }
    return found;
}

QString VDLNoteFindBarView::search_text() const {
    return m_field_view ? m_field_view->text_field()->stringValue() : QString();
}

void VDLNoteFindBarView::update_option_states() {
    m_case_item->setState(option(CaseSensitiveKey) ? plat::ControlStateValue::On
                                                   : plat::ControlStateValue::Off);
    m_word_item->setState(option(WholeWordKey) ? plat::ControlStateValue::On : plat::ControlStateValue::Off);
    m_regex_item->setState(option(RegularExpressionKey) ? plat::ControlStateValue::On
                                                        : plat::ControlStateValue::Off);
}

// With reset the current match is chosen anew from the note's caret; without it the index is kept
// as far as the new list allows. A missing view or storage counts as empty text, which clears the
// highlights as well.
void VDLNoteFindBarView::update_matches(bool reset) {
    const std::shared_ptr<plat::TextView> view = m_text_view.lock();
    const std::shared_ptr<plat::TextStorage> storage = view ? view->textStorage() : nullptr;
    const QString text = storage ? storage->string() : QString();
    m_matches = compute_matches(search_text(), text, current_options());
    if (!m_matches.empty()) {
        if (!reset && m_current_index >= 0) {
            // Keeps the position in the list: index 7 with only 5 matches left becomes 4.
            m_current_index = std::min<std::int64_t>(m_current_index, std::int64_t(m_matches.size()) - 1);
        } else {
            const plat::Index caret = view ? view->selectedRange().location : 0;
            // Takes the first match at or after the caret and wraps to the start when there is
            // none. For matches at 10, 40 and 70, a caret at 50 gives index 2 and a caret at 80
            // gives index 0.
            const auto first = std::find_if(m_matches.begin(), m_matches.end(),
                                            [caret](const plat::Range& r) { return r.location >= caret; });
            m_current_index = first == m_matches.end() ? 0 : std::int64_t(first - m_matches.begin());
        }
    } else {
        m_current_index = -1;
    }
    // The three steps below read m_matches and m_current_index, so both must be final by now.
    apply_highlights();
    update_counter();
    scroll_to_current();
}

void VDLNoteFindBarView::find_next() {
    // With an empty list there is nothing to step through, so the text is searched again and the
    // match is chosen from the caret.
    if (m_matches.empty()) {
        update_matches(true);
        return;
    }
    const auto count = std::int64_t(m_matches.size());
    // Wraps from the last match to the first: with 5 matches, index 4 goes to 0.
    m_current_index = (m_current_index + 1) % count;
    apply_highlights();
    update_counter();
    scroll_to_current();
}

void VDLNoteFindBarView::find_previous() {
    if (m_matches.empty()) {
        update_matches(true);
        return;
    }
    const auto count = std::int64_t(m_matches.size());
    // The count is added first because the remainder of a negative number would be negative: from
    // index 0 of 5 this gives (0 + 5 - 1) % 5 = 4.
    m_current_index = (m_current_index + count - 1) % count;
    apply_highlights();
    update_counter();
    scroll_to_current();
}

// MARK: Highlights, counter, scrolling

void VDLNoteFindBarView::apply_highlights() {
    // Old marks go first, since the matches may have moved or vanished since they were set.
    remove_highlights();
    const std::shared_ptr<plat::TextView> view = m_text_view.lock();
    const std::shared_ptr<plat::LayoutManager> manager = view ? view->layoutManager() : nullptr;
    if (!manager || m_matches.empty())
        return;
    const plat::Index length = view->textStorage() ? view->textStorage()->length() : 0;
    m_highlighted = true;
    // Remembers the whole text rather than the single matches, so one call can later clear every
    // mark wherever it ended up.
    m_highlighted_range = {0, length};
    const plat::Value every =
        plat::color_value(plat::Color::system(plat::SystemColor::SystemYellow).with_alpha(0.35));
    const plat::Value current =
        plat::color_value(plat::Color::system(plat::SystemColor::SystemOrange).with_alpha(0.75));
    for (std::size_t i = 0; i < m_matches.size(); ++i) {
        const plat::Range match = m_matches[i];
        // Edits reach the matches only after a delay. Stepping in that time uses the old ranges,
        // and one that now ends beyond the text is left out.
        if (match.max() > length)
            continue;
        // Temporary attributes belong to the layout manager, not to the text storage, so marking
        // matches does not change the note.
        manager->addTemporaryAttribute(plat::AttributeKey::BackgroundColor,
                                       std::int64_t(i) == m_current_index ? current : every, match);
    }
}

void VDLNoteFindBarView::remove_highlights() {
    if (!m_highlighted)
        return;
    // Cleared before the view is looked up, so the bar does not count on marks in a view that is
    // gone.
    m_highlighted = false;
    const std::shared_ptr<plat::TextView> view = m_text_view.lock();
    const std::shared_ptr<plat::LayoutManager> manager = view ? view->layoutManager() : nullptr;
    if (!manager)
        return;
    const plat::Index length = view->textStorage() ? view->textStorage()->length() : 0;
    // Covers the longer of the old and the present text, because an edit may have pushed marks
    // past the old end: marked at length 100 with the text now at 120, the range runs to 120.
    manager->removeTemporaryAttribute(plat::AttributeKey::BackgroundColor,
                                      {0, std::max(length, m_highlighted_range.max())});
}

QString VDLNoteFindBarView::counter_text() const {
    return m_counter_label ? m_counter_label->stringValue() : QString();
}

void VDLNoteFindBarView::update_counter() {
    QString text;
    // Blank without search text, "0 of 0" when the text is not found. Otherwise the index, which
    // counts from 0, is shown counting from 1: index 2 among 5 matches reads "3 of 5".
    if (search_text().isEmpty())
        text = QString();
    else if (m_matches.empty())
        text = KLPLocalizedString(QStringLiteral("0 of 0"));
    else
        text = plat_format_counter(KLPLocalizedString(QStringLiteral("%ld of %ld")), m_current_index + 1,
                                   qint64(m_matches.size()));
    m_counter_label->setStringValue(text);
    setNeedsDisplay(true);
}

void VDLNoteFindBarView::scroll_to_current() {
    const std::shared_ptr<plat::TextView> view = m_text_view.lock();
    if (!view || m_current_index < 0 || m_current_index >= std::int64_t(m_matches.size()))
        return;
    const plat::Range match = m_matches[std::size_t(m_current_index)];
    // A range left over from before an edit may reach beyond the text and must not be scrolled to.
    if (view->textStorage() && match.max() <= view->textStorage()->length())
        view->scrollRangeToVisible(match);
}

// MARK: Following the note's edits

void VDLNoteFindBarView::setText_view(const std::shared_ptr<plat::TextView>& text_view) {
    if (m_text_view.lock() == text_view)
        return;
    // Must run before the pointer changes, because remove_highlights reaches the old view through
    // m_text_view.
    remove_highlights();
    m_text_view = text_view;
    // An inactive bar does not follow edits; activate starts that later. With a null view,
    // start_observing only drops the old observer.
    if (m_active)
        start_observing();
}

void VDLNoteFindBarView::start_observing() {
    // Dropping the earlier observer first means there is at most one, however often this is
    // called.
    stop_observing();
    const std::shared_ptr<plat::TextView> view = m_text_view.lock();
    if (!view)
        return;
    const std::weak_ptr<VDLNoteFindBarView> weak = std::static_pointer_cast<VDLNoteFindBarView>(shared());
    // A bare pointer, used only to compare addresses and never dereferenced, so it does not keep
    // the view alive.
    const plat::TextView* observed = view.get();
    m_text_change_observer = plat::NotificationCenter::shared().add_observer(
        plat::TextDidChangeNotification, [weak, observed](const plat::Notification& n) {
            // The notification comes for text views in general, so those of other views are sorted
            // out here.
            const auto bar = weak.lock();
            if (!bar || n.object.to_object().get() != static_cast<const plat::Object*>(observed))
                return;
            // One update for a burst of edits.
            plat::MainQueue::shared().cancel_previous_perform_requests(bar.get(), "text_did_change");
            // Each edit puts the update off anew, so during steady typing the search waits for a
            // pause of text_change_delay_seconds.
            plat::MainQueue::shared().perform_after(
                bar.get(), "text_did_change",
                std::chrono::duration_cast<plat::Clock::Duration>(
                    std::chrono::duration<double>(text_change_delay_seconds)),
                [weak] {
                    if (const auto b = weak.lock())
                        b->text_did_change();
                });
        });
}

void VDLNoteFindBarView::stop_observing() {
    // An update still waiting is dropped too, or an edit made just before the bar closed would
    // trigger a search afterwards.
    plat::MainQueue::shared().cancel_previous_perform_requests(this, "text_did_change");
    if (m_text_change_observer)
        plat::NotificationCenter::shared().remove_observer(*m_text_change_observer);
    m_text_change_observer.reset();
}

void VDLNoteFindBarView::text_did_change() {
    // Passes false so that typing in the note keeps the place among the matches instead of jumping
    // to the caret.
    if (m_active)
        update_matches(false);
}

// MARK: Activation

void VDLNoteFindBarView::activate(const std::optional<QString>& text) {
    // Shows the bar's search at work: without a given text, what was last typed in the field is
    // searched again. The text has to be set before the clear button and the matches are updated,
    // since both read it from the field.
    m_active = true;
    start_observing();
    if (text)
        m_field_view->text_field()->setStringValue(*text);
    log_first_responder(__func__, __LINE__, QStringLiteral("find bar field (bar shown)"));
    // A bar not yet in a window cannot take the focus; the search below still runs.
    if (plat::Window* w = window())
        w->makeFirstResponder(m_field_view->text_field().get());
    update_clear_button();
    update_matches(true);
}

void VDLNoteFindBarView::deactivate() {
    // A second call must not get further, or it would touch the state and the selection of a bar
    // already closed.
    if (!m_active)
        return;
    m_active = false;
    stop_observing();
    const std::shared_ptr<plat::TextView> view = m_text_view.lock();
    // Selects the current match so that the user goes on in the note from there. This has to
    // happen before the list and the index are cleared; a range that no longer fits the text is
    // not selected.
    if (view && m_current_index >= 0 && m_current_index < std::int64_t(m_matches.size())) {
        const plat::Range match = m_matches[std::size_t(m_current_index)];
        if (view->textStorage() && match.max() <= view->textStorage()->length())
            view->setSelectedRange(match);
    }
    remove_highlights();
    m_matches.clear();
    m_current_index = -1;
    m_counter_label->setStringValue(QString());
    m_field_view->setEditing(false);
}

void VDLNoteFindBarView::update_clear_button() {
    m_field_view->clear_button()->setHidden(search_text().isEmpty());
}

// MARK: Controls

void VDLNoteFindBarView::previous_pressed() {
    find_previous();
}

void VDLNoteFindBarView::next_pressed() {
    find_next();
}

void VDLNoteFindBarView::close_pressed() {
    // Only tells the delegate; the bar does not deactivate itself here.
    if (const auto delegate = m_find_delegate.lock())
        delegate->find_bar_did_close(*this);
}

void VDLNoteFindBarView::clear_pressed() {
    m_field_view->text_field()->setStringValue(QString());
    m_field_view->clear_button()->setHidden(true);
    log_first_responder(__func__, __LINE__, QStringLiteral("find bar field (clear)"));
    if (plat::Window* w = window())
        w->makeFirstResponder(m_field_view->text_field().get());
    // The field is empty now, so this removes the highlights and blanks the counter.
    update_matches(true);
}

void VDLNoteFindBarView::toggle_options_menu() {
    m_options_menu->popUpMenuPositioningItem(nullptr, {0, -4}, m_field_view->options_button().get());
}

void VDLNoteFindBarView::toggle_option(plat::MenuItem& item) {
    QString key;
    // The item is recognised by identity, not by its title, which is localised. An item from
    // elsewhere changes nothing.
    if (&item == m_case_item.get())
        key = CaseSensitiveKey;
    else if (&item == m_word_item.get())
        key = WholeWordKey;
    else if (&item == m_regex_item.get())
        key = RegularExpressionKey;
    else
        return;
    (void)plat::UserDefaults::standard().set(key, plat::Value(!option(key)));
    // The new value must be stored before these two calls, because the ticks and the search both
    // read it back from the defaults.
    update_option_states();
    update_matches(true);
}

void VDLNoteFindBarView::controlTextDidChange(plat::TextField&) {
    update_clear_button();
    // Each keystroke starts again from the note's caret, which searching does not move, so a
    // longer word is looked for from the same place as its first letters.
    update_matches(true);
}

void VDLNoteFindBarView::controlTextDidEndEditing(plat::TextField&) {
    // Counterpart of the focus handler set in build: the ring around the field goes back to the
    // thin line.
    m_field_view->setEditing(false);
}

// Handles key commands of the search field. True means the bar has dealt with the command, false
// leaves it to the field's own behaviour.
bool VDLNoteFindBarView::control_textView_doCommandBySelector(plat::TextField&, const QString& selector) {
    const QString command = plat::normalized_action(selector);
    if (command == u"cancelOperation") {
        close_pressed();
        return true;
    }
    if (command == u"insertNewline") {
        // Return steps forward and Shift+Return back; the modifier is read from the event being
        // handled, and without one the step goes forward.
        const plat::Event* event = plat::Application::shared().currentEvent();
        if (event && (event->modifierFlags() & plat::Shift))
            find_previous();
        else
            find_next();
        return true;
    }
    if (command == u"insertTab") {
        // Tab goes to the note instead of the next control. It counts as handled even when the
        // view is gone, so the focus then stays put.
        if (const std::shared_ptr<plat::TextView> view = m_text_view.lock()) {
            KLPLogger::shared().WQMLogVerbose("%s [Line %d] first responder -> %@ (tab from the find bar)",
                                              {__func__, __LINE__, view->class_name()});
            if (plat::Window* w = view->window())
                w->makeFirstResponder(view.get());
        }
        return true;
    }
    return false;
}

// MARK: Replacing

void VDLNoteFindBarView::setReplace_mode(bool on) {
    if (m_replace_mode == on)
        return;
    m_replace_mode = on;
    m_replace_field->setHidden(!on);
    m_replace_all_button->setHidden(!on);
    // The row's frames are set only by a layout in replace mode, so one is needed after the
    // switch.
    setNeedsLayout(true);
}

QString VDLNoteFindBarView::replace_text() const {
    return m_replace_field->stringValue();
}

void VDLNoteFindBarView::replace_all_pressed() {
    (void)replace_all(replace_text());
}

// Replaces every match as one change and returns how many there were, or 0 when there is no text,
// no match or the view refuses. The replacement goes in literally, also for a regular expression,
// so "\1" stays "\1".
std::int64_t VDLNoteFindBarView::replace_all(const QString& replacement) {
    const std::shared_ptr<plat::TextView> view = m_text_view.lock();
    const std::shared_ptr<plat::TextStorage> storage = view ? view->textStorage() : nullptr;
    if (!storage)
        return 0;
    // Searches afresh instead of using m_matches, which may lag behind the latest edits; stale
    // ranges would replace the wrong characters.
    const std::vector<plat::Range> found =
        compute_matches(search_text(), storage->string(), current_options());
    if (found.empty())
        return 0;
    // One change over the span from the first match to the end of the last:
    // the view records it for undo as one step, and the matches are then
    // replaced inside it so that everything between them keeps its
    // attributes (attachments included).
    const plat::Range span{found.front().location, found.back().max() - found.front().location};
    // Builds the span's new text for the view to approve. For "cat" in "a cat, a cat" the span is
    // 2 to 12 and holds "cat, a cat"; with "lion" it becomes "lion, a lion".
    QString replaced = storage->string().mid(span.location, span.length);
    // Runs from last to first, so a replacement of another length does not shift the matches still
    // to come: in the example offset 7 is done before offset 0.
    for (auto it = found.rbegin(); it != found.rend(); ++it)
        replaced.replace(it->location - span.location, it->length, replacement);
    // Has to be asked before the storage is touched; on a refusal the note is unchanged.
    if (!view->shouldChangeTextInRange(span, replaced))
        return 0;
    {
        // Groups the single replacements into one edit, which ends with this scope and so before
        // didChangeText.
        const auto batch = plat::editing_batch(*storage);
        for (auto it = found.rbegin(); it != found.rend(); ++it)
            storage->replaceCharactersInRange(*it, replacement);
    }
    // The caret goes behind the last replacement: in the example 2 + 12 = 14.
    view->setSelectedRange({span.location + replaced.size(), 0});
    view->didChangeText();
    // Refreshes at once instead of waiting for the delayed update. A replacement that contains the
    // search text is found again here, but not replaced a second time.
    update_matches(true);
    return std::int64_t(found.size());
}

/*
 * Stacks the rows of a preferences pane in one scrolling column. Each add function puts its views
 * into `m_column`, records a row in `m_rows` and asks for a layout; the order of the calls is the
 * order on screen. place_rows() walks the rows from top to bottom and serves both layout(), which
 * sets the frames, and content_height(), which only measures. Clicks travel through actions that
 * register_action() names and binds to the row's callback.
 */
#include "Vardelle/Preferences/VDLPreferencesForm.h"

#include "Platform/Foundation/MainThread.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/Font.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/TextField.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kSectionGap = 18; // above a heading (but the first)
constexpr double kHeadingGap = 8;  // under a heading
constexpr double kRowGap = 8;      // between rows
constexpr double kCaptionFontSize = 12;
constexpr double kHeadingFontSize = 13;
constexpr double kRowHeight = 22;
// With 400 points between the margins the value gets 240 and its label the other 160.
constexpr double kValueShare = 0.6; // of the row a value may take

std::shared_ptr<plat::TextField> label(const QString& text) {
    auto field = plat::TextField::labelWithString(text);
    return field;
}

// The column inside the scroll view; drawn by its rows only.
class FormColumn final : public plat::View {
public:
    QString class_name() const override { return QStringLiteral("VDLPreferencesFormColumn"); }
};

} // namespace

VDLPreferencesForm::VDLPreferencesForm()
    : m_scroll(std::make_shared<plat::ScrollView>()), m_column(std::make_shared<FormColumn>()) {
    m_scroll->setHasVerticalScroller(true);
    m_scroll->setHasHorizontalScroller(false);
    // The scroller stays visible, so the width that the rows wrap to does not depend on how tall
    // they turn out.
    m_scroll->setAutohidesScrollers(false);
    m_scroll->setDocumentView(m_column);
    addSubview(m_scroll);
}

VDLPreferencesForm::~VDLPreferencesForm() = default;

// The counter rises with each call, so every row has an action name of its own, such as
// "preferences_row_3:", even when two rows share a title.
QString VDLPreferencesForm::register_action(std::function<void(plat::UserInterfaceItem*)> handler) {
    PLAT_ASSERT_MAIN_THREAD("a preferences pane is built and used on the main thread");
    const QString name = QStringLiteral("preferences_row_%1:").arg(++m_next_action);
    add_action(name, std::move(handler));
    return name;
}

void VDLPreferencesForm::add_section(const QString& title) {
    auto heading = label(title);
    heading->setFont(plat::Font::bold_system(kHeadingFontSize));
    m_column->addSubview(heading);
    m_rows.push_back({Kind::Section, heading, nullptr});
    setNeedsLayout(true);
}

std::shared_ptr<plat::Button> VDLPreferencesForm::add_switch(const QString& title,
                                                             std::function<void(bool)> toggled) {
    auto button = plat::Button::checkboxWithTitle(title, {});
    // The handler takes the button from the sender instead of capturing it, and reads the state at
    // the time of the click. A sender that is not a button, or an empty callback, is ignored.
    const QString action = register_action([toggled = std::move(toggled)](plat::UserInterfaceItem* sender) {
        const auto* control = dynamic_cast<plat::Button*>(sender);
        if (control && toggled)
            toggled(control->state() == plat::ControlStateValue::On);
    });
    button->setAction(action);
    // The form itself is the target, because the action was registered on it.
    button->setTarget(shared());
    m_column->addSubview(button);
    m_rows.push_back({Kind::Switch, button, nullptr});
    setNeedsLayout(true);
    return button;
}

std::shared_ptr<plat::Button> VDLPreferencesForm::add_button(const QString& title,
                                                             std::function<void()> clicked) {
    auto button = plat::Button::buttonWithTitle(title, {});
    const QString action = register_action([clicked = std::move(clicked)](plat::UserInterfaceItem*) {
        PLAT_ASSERT_MAIN_THREAD("a preferences button's action runs on the main thread");
        if (clicked)
            clicked();
    });
    button->setAction(action);
    button->setTarget(shared());
    m_column->addSubview(button);
    m_rows.push_back({Kind::Button, button, nullptr});
    setNeedsLayout(true);
    return button;
}

// Returns the value's field, which starts empty, for the caller to fill. Without `wrapping` the
// value is measured with no width limit, although its frame still gets only its share of the row.
std::shared_ptr<plat::TextField> VDLPreferencesForm::add_value_row(const QString& text, bool wrapping) {
    auto name = label(text);
    auto value = label({});
    value->setTextColor(plat::Color::system(plat::SystemColor::SecondaryLabel));
    value->setAlignment(plat::TextAlignment::Right);
    if (wrapping)
        value->setLineBreakMode(plat::LineBreakMode::WordWrapping);
    m_column->addSubview(name);
    m_column->addSubview(value);
    m_rows.push_back({Kind::Value, name, value, wrapping});
    setNeedsLayout(true);
    return value;
}

std::shared_ptr<plat::TextField> VDLPreferencesForm::add_caption(const QString& text) {
    auto caption = label(text);
    caption->setFont(plat::Font::system(kCaptionFontSize));
    caption->setTextColor(plat::Color::system(plat::SystemColor::SecondaryLabel));
    caption->setLineBreakMode(plat::LineBreakMode::WordWrapping);
    m_column->addSubview(caption);
    m_rows.push_back({Kind::Caption, caption, nullptr, true});
    setNeedsLayout(true);
    return caption;
}

// `height_for_width` gets the width between the margins. It is called both when measuring and when
// placing, so it should give the same height for the same width; without it the row is kRowHeight
// tall.
void VDLPreferencesForm::add_view(const std::shared_ptr<plat::View>& view,
                                  std::function<double(double)> height_for_width) {
    m_column->addSubview(view);
    m_rows.push_back({Kind::Custom, view, nullptr, false, std::move(height_for_width)});
    setNeedsLayout(true);
}

std::vector<QString> VDLPreferencesForm::section_titles() const {
    std::vector<QString> titles;
    for (const Row& row : m_rows) {
        if (row.kind == Kind::Section)
            titles.push_back(std::static_pointer_cast<plat::TextField>(row.main)->stringValue());
    }
    // The cast above holds because add_section() records its heading, a text field, under this
    // kind.
    return titles;
}

// Looks at switches and push buttons alike and returns the first match in row order, so a repeated
// title finds the upper row. Null when no row has it.
std::shared_ptr<plat::Button> VDLPreferencesForm::button_titled(const QString& title) const {
    for (const Row& row : m_rows) {
        if (row.kind != Kind::Switch && row.kind != Kind::Button)
            continue;
        auto button = std::static_pointer_cast<plat::Button>(row.main);
        if (button->title() == title)
            return button;
    }
    return nullptr;
}

// Returns the full height with both margins. With `apply` false no frame moves, but the wrapping
// widths of values and captions are still set, since their heights depend on them.
double VDLPreferencesForm::place_rows(double width, bool apply) const {
    // A width smaller than both margins gives rows of zero width, not a negative one.
    const double inner = std::max(0.0, width - 2 * margin);
    double y = margin;
    bool first = true;
    for (const Row& row : m_rows) {
        if (!first)
            y += row.kind == Kind::Section ? kSectionGap : kRowGap;
        first = false;
        double height = kRowHeight;
        switch (row.kind) {
        case Kind::Section:
        case Kind::Switch:
        case Kind::Button: {
            const plat::Size size = row.main->intrinsicContentSize();
            // Heights are rounded up so that a fraction of a point does not cut the text. Push
            // buttons are at least kRowHeight tall, while headings and switches keep their own
            // height.
            height = std::max(std::ceil(size.height), row.kind == Kind::Button ? kRowHeight : 0.0);
            // A heading spans the row; a control takes its own width plus 4, up to the row's:
            // 100.3 becomes 105.
            const double w = row.kind == Kind::Section ? inner : std::min(inner, std::ceil(size.width) + 4);
            if (apply)
                row.main->setFrame({margin, y, w, height});
            // The next row adds kRowGap by itself, so only the difference is added here. Both gaps
            // are 8 now, which makes it 0: a row after a 17 point heading starts 25 below the
            // heading's top.
            if (row.kind == Kind::Section)
                height += kHeadingGap - kRowGap;
            break;
        }
        case Kind::Value: {
            const double value_width = std::floor(inner * kValueShare);
            // Must come before the size is read, because the height of a wrapped value follows
            // from this width.
            row.value->setPreferredMaxLayoutWidth(row.wrapping ? value_width : 0);
            const plat::Size value_size = row.value->intrinsicContentSize();
            const double label_height = std::ceil(row.main->intrinsicContentSize().height);
            // The taller side sets the row. A 17 point label beside a 34 point value gives 34: the
            // label moves down by 8.5 and the value starts at the row's top.
            height = std::max({label_height, std::ceil(value_size.height), kRowHeight});
            if (apply) {
                // Both centred on the row's middle.
                row.main->setFrame(
                    {margin, y + (height - label_height) / 2, inner - value_width, label_height});
                const double vh = std::ceil(value_size.height);
                row.value->setFrame({margin + inner - value_width, y + (height - vh) / 2, value_width, vh});
            }
            break;
        }
        case Kind::Caption: {
            auto caption = std::static_pointer_cast<plat::TextField>(row.main);
            caption->setPreferredMaxLayoutWidth(inner);
            height = std::ceil(caption->intrinsicContentSize().height);
            if (apply)
                caption->setFrame({margin, y, inner, height});
            break;
        }
        case Kind::Custom:
            height = std::ceil(row.height_for_width ? row.height_for_width(inner) : kRowHeight);
            if (apply)
                row.main->setFrame({margin, y, inner, height});
            break;
        }
        y += height;
    }
    return y + margin;
}

// Until the scroll view has a content width, the form's own frame width stands in for it, so the
// form can be measured before its first layout.
double VDLPreferencesForm::content_height() const {
    return place_rows(m_scroll->contentSize().width > 0 ? m_scroll->contentSize().width : frame().width(),
                      false);
}

// The scroll view is sized first, because its content width decides how the rows wrap.
void VDLPreferencesForm::layout() {
    m_scroll->setFrame(bounds());
    const double width = m_scroll->contentSize().width > 0 ? m_scroll->contentSize().width : bounds().width();
    const double height = place_rows(width, true);
    // The column is at least as tall as the visible area: rows of 300 in an area of 480 give a
    // column of 480.
    m_column->setFrameSize({width, std::max(height, m_scroll->contentSize().height)});
    plat::View::layout();
}

// A new width changes where text wraps and so the height of the rows; the work is left to the next
// layout.
void VDLPreferencesForm::viewDidChangeFrameSize(plat::Size) {
    setNeedsLayout(true);
}

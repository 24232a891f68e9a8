/*
 * Builds the Styles pane: a row of controls for each element, the two spacings and the button that
 * resets everything. Controls are created once, and a refresh then copies the settings into them.
 * An edit travels from the control's handler to the shared model, which writes the setting and
 * bumps its revision; the model's signal then refreshes the whole pane, so rows that follow the
 * edited one change too. Handlers hold the model, row and pane weakly. The factory functions
 * finish building before they refresh, because refreshing touches the controls without null
 * checks. Heights are computed apart from the layout and have to agree with it.
 */
#include "Vardelle/Preferences/VDLStylesPane.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Text/Font.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/PopUpButton.h"
#include "Platform/UI/TextField.h"
#include "Vardelle/Preferences/VDLPreferencesSymbols.h"
#include "Vardelle/Preferences/VDLStyleControls.h"
#include "Vardelle/Preferences/VDLStylePreview.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPaneTextSize = 13;
constexpr double kPaneCaptionSize = 11;
constexpr double kPaneCalloutSize = 12;
constexpr double kPaneControlHeight = 22;
// Both the side of the square reset button and the least height of a title line.
constexpr double kPaneResetSize = 16;

// One action name serves all these controls: each is its own target, so the handlers do not
// collide.
const QString kPaneAction = QStringLiteral("stylesPaneAction:");

// The English text is the lookup key. It is read as UTF-8 because some texts hold characters
// beyond ASCII, such as the "×" in the spacing caption.
QString styles_text(const char* english) {
    return KLPLocalizedString(QString::fromUtf8(english));
}

// Runs `handler` when the control sends its action.
template <typename Control>
void on_action(const std::shared_ptr<Control>& control, std::function<void()> handler) {
    // The handler is kept with the control, so callers capture the row or pane that owns the
    // control weakly; a strong capture would form a cycle.
    control->add_action(kPaneAction, [handler = std::move(handler)](plat::UserInterfaceItem*) { handler(); });
    control->setAction(kPaneAction);
    control->setTarget(control);
}

std::shared_ptr<plat::TextField> styles_secondary_label(const QString& text, double size) {
    auto label = plat::TextField::labelWithString(text);
    label->setFont(plat::Font::system(size));
    label->setTextColor(plat::Color::system(plat::SystemColor::SecondaryLabel));
    return label;
}

// Rounded up so that a fractional height is not cut off: 15.2 gives 16.
double text_height(const plat::TextField& field) {
    return std::ceil(field.intrinsicContentSize().height);
}

// Rounded up, with 2 points to spare: 40.3 gives 43.
double text_width(const plat::TextField& field) {
    return std::ceil(field.intrinsicContentSize().width) + 2;
}

} // namespace

// MARK: - Element row

VDLStyleRow::VDLStyleRow(std::shared_ptr<VDLStylesModel> model, const VDLStyleRowInfo& info)
    : m_model(std::move(model)), m_info(info) {}

// build() needs a weak pointer to the row itself, so it runs here, once a shared pointer owns the
// row, and not in the constructor. refresh() comes last because it writes into the controls that
// build() makes.
std::shared_ptr<VDLStyleRow> VDLStyleRow::make(std::shared_ptr<VDLStylesModel> model,
                                               const VDLStyleRowInfo& info) {
    std::shared_ptr<VDLStyleRow> row(new VDLStyleRow(std::move(model), info));
    row->build();
    row->refresh();
    return row;
}

// Creates the controls and connects them, without values; those come from refresh(). The element
// is copied into each handler, so a handler needs the row only when it must read a control.
void VDLStyleRow::build() {
    const VDLStyleElement element = m_info.element;
    const std::weak_ptr<VDLStylesModel> weak_model = m_model;
    const std::weak_ptr<VDLStyleRow> weak_row = std::static_pointer_cast<VDLStyleRow>(shared());

    m_title = plat::TextField::labelWithString(m_info.title);
    m_title->setFont(plat::Font::system(kPaneTextSize));
    m_note = styles_secondary_label({}, kPaneCaptionSize);
    // A template image, tinted when drawn: it follows the appearance.
    m_reset = plat::Button::buttonWithImage(
        VDLPreferencesSymbols::image(QStringLiteral("arrow.counterclockwise"), 12, plat::Color::white(0))
            .value_or(plat::Image()),
        {});
    m_reset->setImageIsTemplate(true);
    m_reset->setContentTintColor(plat::Color::system(plat::SystemColor::SecondaryLabel));
    m_reset->setBezelStyle(plat::Button::BezelStyle::Borderless);
    m_reset->setToolTip(styles_text("Back to the default"));
    on_action(m_reset, [weak_model, element] {
        if (const auto model = weak_model.lock())
            model->reset_element(element);
    });

    m_family = VDLFontFamilyPopUp::make();
    m_weight = std::make_shared<plat::PopUpButton>();
    // The row owns this pop-up, hence the weak row pointer. With nothing selected there is no
    // title to store, and the action is ignored.
    on_action(m_weight, [weak_model, weak_row, element] {
        const auto model = weak_model.lock();
        const auto row = weak_row.lock();
        if (model && row && row->m_weight->selectedItem())
            model->change_weight(row->m_weight->titleOfSelectedItem(), element);
    });
    // The same limits as the model's clamp for sizes; change both together, or the field accepts
    // values that the model then alters.
    m_size = VDLPointsField::make(6, 144);
    m_size->set_on_change([weak_model, element](double points) {
        if (const auto model = weak_model.lock())
            model->change_size(points, element);
    });
    for (const auto& view :
         {std::static_pointer_cast<plat::View>(m_title), std::static_pointer_cast<plat::View>(m_note),
          std::static_pointer_cast<plat::View>(m_reset), std::static_pointer_cast<plat::View>(m_family),
          std::static_pointer_cast<plat::View>(m_weight), std::static_pointer_cast<plat::View>(m_size)})
        addSubview(view);

    // The checkbox, the well and the caption are made together or not at all. refresh(),
    // height_for_width() and layout() test the checkbox alone and then use the others.
    if (VDLStyleSettings::supports_color(element)) {
        m_own_color = plat::Button::checkboxWithTitle(styles_text("Own colour"), {});
        // The row's appearance goes along because an element without a stored colour starts from
        // its fallback, which differs between light and dark.
        on_action(m_own_color, [weak_model, weak_row, element] {
            const auto model = weak_model.lock();
            const auto row = weak_row.lock();
            if (model && row)
                model->toggle_own_color(row->m_own_color->state() == plat::ControlStateValue::On, element,
                                        row->effectiveAppearance());
        });
        m_well = std::make_shared<VDLColorWell>();
        on_action(m_well, [weak_model, weak_row, element] {
            const auto model = weak_model.lock();
            const auto row = weak_row.lock();
            if (model && row)
                model->pick_color(row->m_well->color(), element);
        });
        // Has to match the cases of style_fallback_color(), since the caption tells the user which
        // colour applies while the box is off.
        const bool note_colour = element == VDLStyleElementLink || element == VDLStyleElementTag;
        m_color_caption = styles_secondary_label(note_colour ? styles_text("Otherwise the note's colour")
                                                             : styles_text("Otherwise the text colour"),
                                                 kPaneCaptionSize);
        addSubview(m_own_color);
        addSubview(m_well);
        addSubview(m_color_caption);
    }
    // Made for every element: the height and the layout use the preview without a null check.
    m_preview = std::make_shared<VDLStylePreview>(m_model, m_info);
    addSubview(m_preview);
}

// Copies the present settings into the controls. It runs at creation, at every bump of the model
// and when the appearance changes, so it must be fit to run repeatedly and must not add views or
// actions.
void VDLStyleRow::refresh() {
    const VDLStyleSettings& settings = m_model->settings();
    const VDLStyleElement element = m_info.element;
    const std::optional<QString> note = m_model->inherit_note(element);
    m_note->setStringValue(note.value_or(QString()));
    m_note->setHidden(!note);
    m_reset->setHidden(!settings.is_customized(element));

    const std::weak_ptr<VDLStylesModel> weak_model = m_model;
    m_family->set_on_change([weak_model, element](const QString& family) {
        if (const auto model = weak_model.lock())
            model->change_family(family, element);
    });
    m_family->select_family(settings.family(element));

    const QStringList weights = m_model->weights_for_element(element);
    // The menu is replaced only when the list of weights differs, in content or order. A new size,
    // for example, leaves it alone, while a new family usually brings another list.
    if (m_weight->itemTitles() != weights) {
        auto menu = std::make_shared<plat::Menu>();
        // The items have no action of their own, so their enabling is not left to the menu.
        menu->setAutoenablesItems(false);
        for (const QString& weight : weights)
            menu->addItem(std::make_shared<plat::MenuItem>(weight));
        m_weight->setMenu(menu);
    }
    // Done even when the menu was kept, because the weight may have changed. The model puts a
    // weight that the family lacks at the front: with "Medium" stored and a family of "Regular"
    // and "Bold", the list is Medium, Regular, Bold and the index is 0.
    m_weight->selectItemAtIndex(int(weights.indexOf(settings.weight(element))));
    m_size->set_value(settings.size(element));

    if (m_own_color) {
        const bool own = m_model->has_own_color(element);
        m_own_color->setState(own ? plat::ControlStateValue::On : plat::ControlStateValue::Off);
        // Without a colour of its own the element's fallback is shown, in a disabled well. It
        // depends on the appearance, which is why a change of appearance refreshes the row.
        m_well->set_color(m_model->shown_color(element, effectiveAppearance()));
        m_well->setEnabled(own);
    }
    m_preview->setNeedsDisplay(true);
    // The note may have come or gone and the preview may need another height, so the frames are
    // worked out again.
    setNeedsLayout(true);
}

// Counts the reset button even while it is hidden, so the row does not change height when the
// button appears.
double VDLStyleRow::title_height() const {
    return std::max({text_height(*m_title), kPaneResetSize});
}

// Adds up the same lines and gaps that layout() walks through; a change to one needs the same
// change in the other. The width plays no part, as nothing here wraps. With a title line of 16 and
// a preview of 30 the result is 4 + 16 + 8 + 22 + 8 + 30 + 4 = 92, and the colour line adds 8 + 22
// for 122.
double VDLStyleRow::height_for_width(double) const {
    double height = padding + title_height() + line_gap + kPaneControlHeight;
    if (m_own_color)
        height += line_gap + kPaneControlHeight;
    return height + line_gap + std::ceil(m_preview->preferred_height()) + padding;
}

// Places the lines from top to bottom, with y as the top of the next line.
void VDLStyleRow::layout() {
    const double width = bounds().width();
    double y = padding;

    // Title line, on the title's baseline.
    const double title_h = title_height();
    const double title_text = text_height(*m_title);
    const double title_y = y + (title_h - title_text) / 2;
    m_title->setFrame({0, title_y, text_width(*m_title), title_text});
    const double ascent = m_title->font().ascender();
    double x = text_width(*m_title) + item_gap;
    if (!m_note->isHidden()) {
        const double note_h = text_height(*m_note);
        // Lines up the baselines of two font sizes: with ascenders of 12.5 and 10.5 the note
        // starts 2 points below the title's top.
        const double note_y = title_y + ascent - m_note->font().ascender();
        // The note gets its own width or the room left before the reset button, whichever is less.
        // At a width of 400 with x at 100 that room is 400 - 100 - 16 - 8 = 276; it never goes
        // below zero.
        m_note->setFrame({x, note_y,
                          std::min(text_width(*m_note), std::max(0.0, width - x - kPaneResetSize - item_gap)),
                          note_h});
    }
    m_reset->setFrame(
        {width - kPaneResetSize, y + (title_h - kPaneResetSize) / 2, kPaneResetSize, kPaneResetSize});
    y += title_h + line_gap;

    // Font line: the family narrows first when room runs short.
    const double size_w = m_size->intrinsicContentSize().width;
    // What the fixed weight and size controls leave over. With a size field of 60, a width of 420
    // leaves 214, held to 210, and a width of 380 leaves 174, used as it is. The family stops
    // shrinking at 130, so the line needs at least 336 points.
    const double family_room = width - weight_width - size_w - 2 * item_gap;
    const double family_w = std::clamp(family_room, family_min, family_max);
    m_family->setFrame({0, y, family_w, kPaneControlHeight});
    m_weight->setFrame({family_w + item_gap, y, weight_width, kPaneControlHeight});
    m_size->setFrame({family_w + weight_width + 2 * item_gap, y, size_w, kPaneControlHeight});
    y += kPaneControlHeight + line_gap;

    if (m_own_color) {
        const double check_w = std::ceil(m_own_color->intrinsicContentSize().width) + 4;
        m_own_color->setFrame({0, y, check_w, kPaneControlHeight});
        m_well->setFrame({check_w + item_gap, y, VDLColorWell::width, kPaneControlHeight});
        // The caption takes what is left of the line, down to a width of zero.
        const double caption_x = check_w + 2 * item_gap + VDLColorWell::width;
        const double caption_h = text_height(*m_color_caption);
        m_color_caption->setFrame({caption_x, y + (kPaneControlHeight - caption_h) / 2,
                                   std::max(0.0, width - caption_x), caption_h});
        y += kPaneControlHeight + line_gap;
    }
    m_preview->setFrame({0, y, width, std::ceil(m_preview->preferred_height())});
    plat::View::layout();
}

// MARK: - Spacing

VDLSpacingRows::VDLSpacingRows(std::shared_ptr<VDLStylesModel> model)
    : m_model(std::move(model)), m_line_label(plat::TextField::labelWithString(styles_text("Line spacing"))),
      m_slider(std::make_shared<VDLSlider>(1, 2)), m_value(plat::TextField::labelWithString({})),
      m_paragraph_label(plat::TextField::labelWithString(styles_text("Paragraph spacing"))),
      m_paragraph(VDLPointsField::make(0, 40)) {}

// The handlers are connected here because the weak pointer they capture needs a shared pointer
// that already owns the view.
std::shared_ptr<VDLSpacingRows> VDLSpacingRows::make(std::shared_ptr<VDLStylesModel> model) {
    std::shared_ptr<VDLSpacingRows> rows(new VDLSpacingRows(std::move(model)));
    for (const auto& label : {rows->m_line_label, rows->m_paragraph_label})
        label->setFont(plat::Font::system(kPaneTextSize));
    // The desktop's interface fonts draw digits of one width, so the text
    // keeps still while the slider moves.
    rows->m_value->setFont(plat::Font::system(kPaneTextSize));
    rows->m_value->setAlignment(plat::TextAlignment::Right);
    const std::weak_ptr<VDLSpacingRows> weak = rows;
    // The slider hands over its raw position and the model rounds it to a step. The refresh after
    // the bump then moves the knob to the stored value: 1.37 becomes 1.35.
    on_action(rows->m_slider, [weak] {
        if (const auto self = weak.lock())
            self->m_model->change_line_spacing(self->m_slider->doubleValue());
    });
    rows->m_paragraph->set_on_change([weak](double points) {
        if (const auto self = weak.lock())
            self->m_model->change_paragraph_spacing(points);
    });
    for (const auto& view : {std::static_pointer_cast<plat::View>(rows->m_line_label),
                             std::static_pointer_cast<plat::View>(rows->m_slider),
                             std::static_pointer_cast<plat::View>(rows->m_value),
                             std::static_pointer_cast<plat::View>(rows->m_paragraph_label),
                             std::static_pointer_cast<plat::View>(rows->m_paragraph)})
        rows->addSubview(view);
    rows->refresh();
    return rows;
}

void VDLSpacingRows::refresh() {
    const double line = m_model->settings().line_spacing();
    m_slider->setDoubleValue(line);
    m_slider->setNeedsDisplay(true);
    // Two decimals are enough for steps of 0.05, and a factor of 1 reads "1.00×". asprintf ignores
    // the locale, so the decimal sign is a point.
    m_value->setStringValue(QString::asprintf("%.2f\u00d7", line));
    m_paragraph->set_value(m_model->settings().paragraph_spacing());
}

// Two lines and the gap between them, 2 × 22 + 10 = 54, as layout() places them.
double VDLSpacingRows::height_for_width(double) const {
    return 2 * line_height + gap;
}

void VDLSpacingRows::layout() {
    const double width = bounds().width();
    // Centres a label in its line: a text 16 high starts 3 points below the line's top.
    auto centred = [](const plat::TextField& field, double top) {
        return top + (line_height - text_height(field)) / 2;
    };
    const double line_label_w = text_width(*m_line_label);
    m_line_label->setFrame({0, centred(*m_line_label, 0), line_label_w, text_height(*m_line_label)});
    const double slider_x = line_label_w + gap;
    // The slider fills the space between the label and the value. At a width of 400 with a label
    // of 80 it starts at 90 and gets 400 - 90 - 10 - 48 = 252.
    const double slider_w = std::max(0.0, width - slider_x - gap - value_width);
    m_slider->setFrame({slider_x, 0, slider_w, line_height});
    m_value->setFrame({width - value_width, centred(*m_value, 0), value_width, text_height(*m_value)});

    const double top = line_height + gap;
    m_paragraph_label->setFrame({0, centred(*m_paragraph_label, top), text_width(*m_paragraph_label),
                                 text_height(*m_paragraph_label)});
    const double field_w = m_paragraph->intrinsicContentSize().width;
    m_paragraph->setFrame({width - field_w, top, field_w, line_height});
    plat::View::layout();
}

// MARK: - Pane

VDLStylesPane::VDLStylesPane() : m_model(VDLStylesModel::create()) {}

// Adds the sections in the order they appear. All rows and the spacings share the pane's one
// model, so a single signal covers them.
std::shared_ptr<VDLStylesPane> VDLStylesPane::make() {
    std::shared_ptr<VDLStylesPane> pane(new VDLStylesPane());
    auto add_group = [&pane](const char* title, const std::vector<VDLStyleRowInfo>& infos) {
        pane->add_section(styles_text(title));
        for (const VDLStyleRowInfo& info : infos) {
            auto row = VDLStyleRow::make(pane->m_model, info);
            const std::weak_ptr<VDLStyleRow> weak = row;
            // The form asks for the height through this function, which holds the row weakly and
            // answers zero once the row is gone.
            pane->add_view(row, [weak](double width) {
                const auto self = weak.lock();
                return self ? self->height_for_width(width) : 0.0;
            });
            pane->m_rows.push_back(row);
        }
    };
    add_group("Headings", VDLStyleRowInfo::heading_rows());
    add_group("Text", VDLStyleRowInfo::text_rows());
    add_group("Lists", VDLStyleRowInfo::list_rows());

    pane->add_section(styles_text("Spacing"));
    pane->m_spacing = VDLSpacingRows::make(pane->m_model);
    const std::weak_ptr<VDLSpacingRows> weak_spacing = pane->m_spacing;
    pane->add_view(pane->m_spacing, [weak_spacing](double width) {
        const auto self = weak_spacing.lock();
        return self ? self->height_for_width(width) : 0.0;
    });
    pane->add_caption(
            styles_text("Line spacing adds room between the lines of a paragraph (1× is none). Paragraph "
                        "spacing comes after every paragraph and heading, and after a whole list, quote or "
                        "code block: the items of a list and the lines of a quote or a code block stay "
                        "together, and a blank line gets none."))
        ->setFont(plat::Font::system(kPaneCalloutSize));

    pane->add_section({});
    const std::weak_ptr<VDLStylesPane> weak = pane;
    pane->m_reset_all = pane->add_button(styles_text("Reset to Defaults"), [weak] {
        if (const auto self = weak.lock())
            self->reset_all();
    });
    pane
        ->add_caption(styles_text(
            "Lists, quotes and code blocks use the Paragraph style until you change them; inline "
            "code, links and tags take the style of the text they are in. Links and tags without a "
            "colour of their own take the note's colour. Open notes change at once; a note is "
            "saved with its new look at its next edit."))
        ->setFont(plat::Font::system(kPaneCalloutSize));

    // Connected after the controls exist, because refresh() uses the spacing rows and the reset
    // button directly. The subscription is kept in the pane for as long as it wants the signal.
    pane->m_subscription = pane->m_model->changed.connect([weak] {
        if (const auto self = weak.lock())
            self->refresh();
    });
    // The rows have already refreshed themselves; this first call also sets the state of the reset
    // button.
    pane->refresh();
    return pane;
}

// Null when no row edits the element.
std::shared_ptr<VDLStyleRow> VDLStylesPane::row(VDLStyleElement element) const {
    for (const auto& row : m_rows)
        if (row->info().element == element)
            return row;
    return nullptr;
}

// No refresh here: the model bumps its revision, and the signal brings the pane up to date.
void VDLStylesPane::reset_all() {
    m_model->reset_all();
}

// Refreshes every row and not just the edited one, since an element without a style of its own
// shows another's: a new Paragraph family also shows in Quote.
void VDLStylesPane::refresh() {
    for (const auto& row : m_rows)
        row->refresh();
    m_spacing->refresh();
    m_reset_all->setEnabled(m_model->settings().has_customizations());
    // The rows' heights depend on their previews, so the form has to place its views again.
    setNeedsLayout(true);
    setNeedsDisplay(true);
}

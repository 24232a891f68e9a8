/*
 * Supplies the localised rows of the style elements and turns choices made for them into changes
 * of VDLStyleSettings. The change methods bring a value into its permitted form, return early if
 * it equals the stored one, and otherwise write it and call bump_revision, which raises the
 * revision and notifies `changed`. The settings' own notification ends in bump_revision as well,
 * so changes made elsewhere are heard too. The revision therefore counts notices, not distinct
 * changes. The work belongs on the main thread.
 */
#include "Vardelle/Preferences/VDLStylesModel.h"

#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Foundation/MainThread.h"

#include <algorithm>
#include <cmath>

namespace {

QString model_text(const char* english) {
    return KLPLocalizedString(QString::fromUtf8(english));
}

VDLStyleRowInfo style_row(VDLStyleElement element, const char* title, const char* sample,
                          const char* prefix = "") {
    // A prefix without characters skips the localisation lookup and stays a null QString.
    return {element, model_text(title), model_text(sample), *prefix ? model_text(prefix) : QString()};
}

} // namespace

// MARK: - Rows

const std::vector<VDLStyleRowInfo>& VDLStyleRowInfo::heading_rows() {
    // Built on the first call and kept until the program ends, so references to the rows stay
    // valid and the titles keep the language of that first call.
    static const std::vector<VDLStyleRowInfo> rows = {
        style_row(VDLStyleElementTitle, "Title (H1)", "Title"),
        style_row(VDLStyleElementHeading2, "Heading 2", "Heading 2"),
        style_row(VDLStyleElementHeading3, "Heading 3", "Heading 3"),
    };
    return rows;
}

const std::vector<VDLStyleRowInfo>& VDLStyleRowInfo::text_rows() {
    // Filled inside a lambda so that one row can still be altered before the vector becomes const.
    // The tag has to remain the last entry, because back() is the row that receives the sample.
    static const std::vector<VDLStyleRowInfo> rows = [] {
        std::vector<VDLStyleRowInfo> made = {
            style_row(VDLStyleElementParagraph, "Paragraph", "The quick brown fox jumps over the lazy dog."),
            style_row(VDLStyleElementQuote, "Quote", "A quoted line"),
            style_row(VDLStyleElementCodeBlock, "Code Block", "let total = items.count"),
            style_row(VDLStyleElementInlineCode, "Inline Code", "inline code", "Text with "),
            style_row(VDLStyleElementLink, "Link", "the documentation", "Read "),
            style_row(VDLStyleElementTag, "Tag", "", "Filed under "),
        };
        // A tag is written as typed in every language.
        made.back().sample = QStringLiteral("#ideas");
        return made;
    }();
    return rows;
}

const std::vector<VDLStyleRowInfo>& VDLStyleRowInfo::list_rows() {
    static const std::vector<VDLStyleRowInfo> rows = {
        style_row(VDLStyleElementBulletList, "Bullet List", "A bullet item"),
        style_row(VDLStyleElementNumberedList, "Numbered List", "A numbered item"),
        style_row(VDLStyleElementCheckboxList, "Checkbox List", "A task"),
    };
    return rows;
}

// The reference points into the static tables, so callers may hold on to it.
const VDLStyleRowInfo& VDLStyleRowInfo::row_for(VDLStyleElement element) {
    for (const auto* list : {&heading_rows(), &text_rows(), &list_rows()})
        for (const VDLStyleRowInfo& info : *list)
            if (info.element == element)
                return info;
    // An element without a row gets the first text row, Paragraph; a different order in
    // text_rows() would change this fallback.
    return text_rows().front();
}

// MARK: - Colours

plat::Color style_text_color(plat::Appearance appearance) {
    // With saturation 0 the hue has no effect: the light appearance gets a grey of brightness
    // 0.25.
    return appearance == plat::Appearance::Dark ? plat::Color::white(1) : plat::Color::hsb(0, 0, 0.25, 1);
}

plat::Color style_fallback_color(VDLStyleElement element, plat::Appearance appearance) {
    if (element == VDLStyleElementLink || element == VDLStyleElementTag) {
        // Links and tags take the first colour of the list. An empty list or a null first entry
        // leads to the system's link colour instead.
        const KLPColorNameList& colors = KLPColorsHelper::util_color_objects();
        if (!colors.empty() && colors.front())
            return colors.front()->color();
        return plat::Color::system(plat::SystemColor::Link);
    }
    return style_text_color(appearance);
}

// MARK: - Model

std::shared_ptr<VDLStylesModel> VDLStylesModel::create() {
    PLAT_ASSERT_MAIN_THREAD("the styles model lives on the main thread");
    std::shared_ptr<VDLStylesModel> model(new VDLStylesModel(VDLStyleSettings::shared()));
    // The observer must hold the model weakly. A strong reference would keep the model alive
    // through its own observer, and the destructor that removes the observer would not run.
    const std::weak_ptr<VDLStylesModel> weak = model;
    // The settings announce on the main queue; any sender counts, so that a
    // second settings object (tests) is heard as well.
    model->m_observer = plat::NotificationCenter::shared().add_observer(
        QString::fromLatin1(VDLStyleSettingsDidChangeNotification), [weak](const plat::Notification&) {
            if (const auto self = weak.lock())
                self->bump_revision();
        });
    return model;
}

VDLStylesModel::VDLStylesModel(VDLStyleSettings& settings) : m_settings(settings) {}

VDLStylesModel::~VDLStylesModel() {
    // A model on which create() has not yet set an observer has nothing to remove.
    if (m_observer)
        plat::NotificationCenter::shared().remove_observer(*m_observer);
}

void VDLStylesModel::bump_revision() {
    PLAT_ASSERT_MAIN_THREAD("the styles model lives on the main thread");
    // Raised before the notice goes out, so that listeners already read the new number.
    ++m_revision;
    changed.notify();
}

// The weight in use is put on top if the family does not list it, so the current choice can still
// be shown: "Medium" with "Regular" and "Bold" on offer gives "Medium", "Regular", "Bold".
QStringList VDLStylesModel::weights_for_element(VDLStyleElement element) const {
    QStringList weights = VDLStyleSettings::weights_for_family(m_settings.family(element));
    const QString current = m_settings.weight(element);
    if (!weights.contains(current))
        weights.prepend(current);
    return weights;
}

// Carries the present weight over to the new family by name, ignoring case but passing on the
// family's own spelling: "Bold" finds "BOLD" and stores "BOLD".
void VDLStylesModel::change_family(const QString& family, VDLStyleElement element) {
    if (family == m_settings.family(element))
        return;
    const QString current = m_settings.weight(element);
    const QStringList offered = VDLStyleSettings::weights_for_family(family);
    const auto same = std::find_if(offered.begin(), offered.end(), [&](const QString& weight) {
        return weight.compare(current, Qt::CaseInsensitive) == 0;
    });
    // Without a face of the same name the settings choose the family's
    // regular one.
    m_settings.set_family(family, same != offered.end() ? *same : QString(), element);
    bump_revision();
}

void VDLStylesModel::change_weight(const QString& weight, VDLStyleElement element) {
    // Choosing the weight already in effect writes nothing, so it does not store the family for
    // the element either.
    if (weight == m_settings.weight(element))
        return;
    // The family goes with it, so that an element that followed the
    // paragraph keeps the face it showed.
    m_settings.set_family(m_settings.family(element), weight, element);
    bump_revision();
}

void VDLStylesModel::change_size(double points, VDLStyleElement element) {
    // Whole points from 6 to 144: 12.6 becomes 13, 3 becomes 6 and 200 becomes 144. The comparison
    // below uses the adjusted value, so typing 12.4 at size 12 changes nothing.
    const double size = std::clamp(std::round(points), 6.0, 144.0);
    if (size == m_settings.size(element))
        return;
    m_settings.set_size(size, element);
    bump_revision();
}

void VDLStylesModel::change_line_spacing(double factor) {
    // Snaps to steps of 0.05 between 1 and 2: 1.33 * 20 = 26.6 rounds to 27 and gives 1.35, while
    // 2.7 is first cut to 2.
    const double spacing = factor <= 1 ? 1.0 : std::round(std::min(factor, 2.0) * 20) / 20;
    // Steps of 0.05 are mostly inexact in binary, so equality is tested with a tolerance, one far
    // smaller than a step.
    if (std::abs(spacing - m_settings.line_spacing()) < 0.001)
        return;
    m_settings.set_line_spacing(spacing);
    bump_revision();
}

void VDLStylesModel::change_paragraph_spacing(double points) {
    // Unlike the font size this may be 0: -3 becomes 0, 7.5 becomes 8 and 55 becomes 40.
    const double spacing = std::clamp(std::round(points), 0.0, 40.0);
    if (spacing == m_settings.paragraph_spacing())
        return;
    m_settings.set_paragraph_spacing(spacing);
    bump_revision();
}

// Gives no note for an element with settings of its own, nor for one that is its own parent and so
// has nothing to inherit from.
std::optional<QString> VDLStylesModel::inherit_note(VDLStyleElement element) const {
    if (m_settings.is_customized(element) || VDLStyleSettings::parent(element) == element)
        return std::nullopt;
    return VDLStyleSettings::is_inline(element) ? model_text("As the text around it")
                                                : model_text("As Paragraph");
}

bool VDLStylesModel::has_own_color(VDLStyleElement element) const {
    return m_settings.color(element).has_value();
}

// Switching on keeps a colour already set; otherwise it stores the fallback for the given
// appearance, for instance white for a code block in Dark. Switching off passes an empty optional,
// so the element returns to its fallback.
void VDLStylesModel::toggle_own_color(bool on, VDLStyleElement element, plat::Appearance appearance) {
    std::optional<plat::Color> color;
    if (on)
        color = m_settings.color(element).value_or(style_fallback_color(element, appearance));
    m_settings.set_color(color, element);
    bump_revision();
}

// Makes the same choice as toggle_own_color, so switching an own colour on does not alter the
// colour shown in that appearance.
plat::Color VDLStylesModel::shown_color(VDLStyleElement element, plat::Appearance appearance) const {
    return m_settings.color(element).value_or(style_fallback_color(element, appearance));
}

// Gives the element an own colour even if it had none. There is no comparison with the stored
// colour, so picking the same one again still notifies.
void VDLStylesModel::pick_color(const plat::Color& color, VDLStyleElement element) {
    m_settings.set_color(color, element);
    bump_revision();
}

// Notifies even if the element had nothing to reset; reset_all does likewise.
void VDLStylesModel::reset_element(VDLStyleElement element) {
    m_settings.reset_element(element);
    bump_revision();
}

void VDLStylesModel::reset_all() {
    m_settings.reset_all();
    bump_revision();
}

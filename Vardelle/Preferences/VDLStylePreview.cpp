/*
 * Draws one line of sample text in the current style of an element, with the marker, bar or band
 * that belongs to it. drawRect takes its vertical measures from line_height and preferred_height,
 * paints the decoration, then passes the string built by attributed_text to a PreviewLine, which
 * lays it out and shortens it to the width that remains. Fonts and colours are read from the
 * model's settings on every call and nothing is kept between drawings. Height and drawing agree
 * because both go through line_height.
 */
#include "Vardelle/Preferences/VDLStylePreview.h"

#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/BezierPath.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/LayoutManager.h"
#include "Platform/UI/TextContainer.h"

#include <algorithm>
#include <cmath>

namespace {

const QString kEllipsis = QStringLiteral("\u2026");

plat::ValueMap text_attributes(const plat::Font& font, const plat::Color& color) {
    plat::ValueMap attributes;
    attributes.insert(plat::AttributeKey::Font, plat::font_value(font));
    attributes.insert(plat::AttributeKey::ForegroundColor, plat::color_value(color));
    return attributes;
}

// One line of attributed text laid out by the text engine's layout manager,
// cut at its end with an ellipsis when it is wider than `max_width`.
class PreviewLine {
public:
    // The container is practically unbounded, so the text keeps its natural width instead of
    // wrapping, and fit() can compare that width with the limit. Storage, container and layout
    // manager have to be connected before fit() runs, since it measures through them. A negative
    // limit, from a view narrower than its indent, counts as 0.
    PreviewLine(const plat::AttributedString& text, double max_width)
        : m_storage(std::make_shared<plat::TextStorage>()),
          m_container(std::make_shared<plat::TextContainer>(
              plat::Size{plat::TextContainer::LargestSize, plat::TextContainer::LargestSize})),
          m_layout(std::make_shared<plat::LayoutManager>()) {
        // Without padding the used width is that of the text alone, and the text starts exactly at
        // the x given to draw().
        m_container->setLineFragmentPadding(0);
        m_layout->addTextContainer(m_container);
        m_layout->replaceTextStorage(m_storage);
        m_storage->setAttributedString(text);
        fit(std::max(0.0, max_width));
    }

    double width() { return m_layout->usedRectForTextContainer(*m_container).width(); }
    double height() { return m_layout->usedRectForTextContainer(*m_container).height(); }

    // Backgrounds are drawn before glyphs; the other way round the tint of inline code would cover
    // its letters.
    void draw(plat::GraphicsContext& context, plat::Point origin) {
        const plat::Range all{0, m_storage->length()};
        m_layout->drawBackgroundForGlyphRange(all, origin, context);
        m_layout->drawGlyphsForGlyphRange(all, origin, context);
    }

private:
    // Drops characters from the end, before an ellipsis in the attributes of
    // the last one kept, until the line fits.
    void fit(double max_width) {
        // Text that fits stays without an ellipsis. Empty text has no character whose attributes
        // the ellipsis could take.
        if (width() <= max_width || m_storage->length() == 0)
            return;
        // The character found at the right limit is a starting guess close to the answer, so the
        // loop needs few steps even for long text.
        plat::Index keep = m_layout->characterIndexForPoint({max_width, height() / 2}, *m_container);
        keep = std::clamp<plat::Index>(keep, 0, m_storage->length());
        while (true) {
            const plat::Index from = std::max<plat::Index>(0, keep - 1);
            // Read before the replacement, because with `keep` at 0 the character at index 0 is
            // itself about to be replaced.
            const plat::ValueMap attributes = m_storage->attributesAtIndex(from, nullptr);
            // The range runs to the present end, so an ellipsis from the previous round is
            // replaced too. "Heading 3" with `keep` 5 becomes "Headi…"; the next round, with 4,
            // replaces "i…" and leaves "Head…".
            m_storage->replaceCharactersInRange({keep, m_storage->length() - keep},
                                                plat::AttributedString(kEllipsis, attributes));
            // At 0 the ellipsis stands alone and is accepted even if it is wider than the limit;
            // this also keeps `keep` from going negative.
            if (keep == 0 || width() <= max_width)
                return;
            --keep;
        }
    }

    std::shared_ptr<plat::TextStorage> m_storage;
    std::shared_ptr<plat::TextContainer> m_container;
    std::shared_ptr<plat::LayoutManager> m_layout;
};

// Has to name the same elements as marker(), because drawRect asks for a marker just for these.
bool is_list(VDLStyleElement element) {
    return element == VDLStyleElementBulletList || element == VDLStyleElementNumberedList ||
           element == VDLStyleElementCheckboxList;
}

} // namespace

VDLStylePreview::VDLStylePreview(std::shared_ptr<VDLStylesModel> model, VDLStyleRowInfo info)
    : m_model(std::move(model)), m_info(std::move(info)) {}

// Half opaque, so the background shows through: over white the light tint comes out near 0.83,
// over black the dark one near 0.17.
plat::Color VDLStylePreview::code_tint(plat::Appearance appearance) {
    return appearance == plat::Appearance::Dark ? plat::Color::white(1.0 / 3, 0.5)
                                                : plat::Color::white(2.0 / 3, 0.5);
}

// Quote bar, links and tags share this colour, whichever element is being drawn.
plat::Color VDLStylePreview::note_color(plat::Appearance appearance) {
    return style_fallback_color(VDLStyleElementLink, appearance);
}

QString VDLStylePreview::marker(VDLStyleElement element) {
    switch (element) {
    case VDLStyleElementBulletList:
        return QStringLiteral("\u2022");
    case VDLStyleElementNumberedList:
        return QStringLiteral("1.");
    case VDLStyleElementCheckboxList:
        return QStringLiteral("\u2610");
    default:
        return {};
    }
}

// A block element is a single run in its own font. An inline element is two runs, the prefix in
// the paragraph's font and the sample in its own.
plat::MutableAttributedString VDLStylePreview::attributed_text(plat::Appearance appearance) const {
    const VDLStyleSettings& settings = m_model->settings();
    const VDLStyleElement element = m_info.element;
    const plat::Color text = style_text_color(appearance);
    const plat::Font font = settings.font(element);
    plat::MutableAttributedString line;
    if (!VDLStyleSettings::is_inline(element)) {
        // Among block elements the code block alone shows a colour of its own here; the others are
        // drawn in the text colour even if the settings hold one.
        const plat::Color color =
            element == VDLStyleElementCodeBlock ? settings.color(element).value_or(text) : text;
        line.appendAttributedString(plat::AttributedString(m_info.sample, text_attributes(font, color)));
        return line;
    }
    line.appendAttributedString(plat::AttributedString(
        m_info.prefix, text_attributes(settings.font(VDLStyleElementParagraph), text)));
    plat::ValueMap sample;
    switch (element) {
    case VDLStyleElementInlineCode:
        sample = text_attributes(font, settings.color(element).value_or(text));
        // Set on the sample's attributes alone, so the tint ends where the prefix begins.
        sample.insert(plat::AttributeKey::BackgroundColor, plat::color_value(code_tint(appearance)));
        break;
    case VDLStyleElementLink:
        sample = text_attributes(font, settings.color(element).value_or(note_color(appearance)));
        sample.insert(plat::AttributeKey::UnderlineStyle, plat::Value(int(plat::UnderlineStyleSingle)));
        break;
    default:
        sample = text_attributes(font, settings.color(element).value_or(note_color(appearance)));
        break;
    }
    line.appendAttributedString(plat::AttributedString(m_info.sample, sample));
    return line;
}

// An inline sample shares its line with paragraph text, so the taller font decides. Heights of
// 16.3 and 18.2 round up to 17 and 19 and give 19.
double VDLStylePreview::line_height() const {
    const VDLStyleSettings& settings = m_model->settings();
    double height = std::ceil(settings.font(m_info.element).default_line_height());
    if (VDLStyleSettings::is_inline(m_info.element))
        height = std::max(height, std::ceil(settings.font(VDLStyleElementParagraph).default_line_height()));
    return height;
}

// The code block adds its padding above and below: a line of 17 gives 17 + 2 * 3 = 23.
double VDLStylePreview::preferred_height() const {
    const double line = line_height();
    return m_info.element == VDLStyleElementCodeBlock ? line + 2 * code_padding_y : line;
}

void VDLStylePreview::drawRect(plat::GraphicsContext& context, const plat::Rect&) {
    const plat::Appearance appearance = effectiveAppearance();
    const VDLStyleElement element = m_info.element;
    const plat::Rect box = bounds();
    const double line = line_height();
    // Centres the content: height 23 in a box of 40 starts at 8.5. In a box of 20 the result would
    // be -1.5 and becomes 0, so the start of the line stays in view.
    const double top = std::max(0.0, (box.height() - preferred_height()) / 2);
    double x = 0;
    context.saveGState();
    if (is_list(element)) {
        const plat::Font font = m_model->settings().font(element);
        PreviewLine mark(plat::AttributedString(
                             marker(element),
                             text_attributes(font, plat::Color::system(plat::SystemColor::SecondaryLabel))),
                         box.width());
        mark.draw(context, {0, top});
        // The text starts after the measured marker, so the indent follows the font: a marker 6.4
        // wide gives 7 + 10 = 17.
        x = std::ceil(mark.width()) + marker_gap;
    } else if (element == VDLStyleElementQuote) {
        context.setFillColor(note_color(appearance));
        context.fillPath(plat::BezierPath::roundedRect({0, top, quote_bar_width, line}, 1, 1));
        x = quote_bar_width + marker_gap;
    } else if (element == VDLStyleElementCodeBlock) {
        context.setFillColor(code_tint(appearance));
        // The band takes the full width, while the text is inset by 8 on both sides: a box of 200
        // leaves it 184.
        context.fillRect({0, top, box.width(), preferred_height()});
        PreviewLine text(attributed_text(appearance), box.width() - 2 * code_padding_x);
        text.draw(context, {code_padding_x, top + code_padding_y});
        // This branch has drawn its text already and returns early, so it must balance saveGState
        // itself.
        context.restoreGState();
        return;
    }
    // `x` is still 0 for elements without marker or bar. If the indent exceeds the box, the width
    // is negative and PreviewLine cuts the text down to an ellipsis.
    PreviewLine text(attributed_text(appearance), box.width() - x);
    text.draw(context, {x, top});
    context.restoreGState();
}

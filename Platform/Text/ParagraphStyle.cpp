/*
 * Keeps a paragraph's indents, tab stops, spacings, text lists and header level, and lets them be
 * copied, compared, described and archived. A new style starts with its own copy of a shared table
 * of tab stops. Encoding and decoding meet only through the string keys below, so a new field
 * needs a key, a line in both and a term in the equality test. Decoding overwrites an existing
 * object in place and reports failure through its result.
 */
#include "Platform/Text/ParagraphStyle.h"

#include "Platform/Foundation/Format.h"

#include <algorithm>
#include <cassert>
#include <typeinfo>

namespace plat {

namespace {

const ClassRegistration<ParagraphStyle> kRegistration(QStringLiteral("plat.ParagraphStyle"));

// These spellings are the archive format: changing one leaves the values in existing archives
// unread.
const QString kHeadIndent = QStringLiteral("head_indent");
const QString kFirstLineHeadIndent = QStringLiteral("first_line_head_indent");
const QString kTabStops = QStringLiteral("tab_stops");
const QString kDefaultTabInterval = QStringLiteral("default_tab_interval");
const QString kLineSpacing = QStringLiteral("line_spacing");
const QString kParagraphSpacing = QStringLiteral("paragraph_spacing");
const QString kTextLists = QStringLiteral("text_lists");
const QString kAlignment = QStringLiteral("alignment");
const QString kLocation = QStringLiteral("location");
const QString kMarkerFormat = QStringLiteral("marker_format");
const QString kHeaderLevel = QStringLiteral("header_level");

} // namespace

// Built on the first call and then shared: twelve left stops 28 apart, from 28 to 336.
const std::vector<TextTab>& ParagraphStyle::default_tab_stops() {
    static const std::vector<TextTab> stops = [] {
        std::vector<TextTab> v;
        for (int i = 1; i <= 12; ++i)
            v.push_back({TextTabAlignment::Left, 28.0 * i});
        return v;
    }();
    return stops;
}

ParagraphStyle::ParagraphStyle() : m_tab_stops(default_tab_stops()) {}
ParagraphStyle::~ParagraphStyle() = default;
ParagraphStyle::ParagraphStyle(const ParagraphStyle&) = default;
ParagraphStyle& ParagraphStyle::operator=(const ParagraphStyle&) = default;

// Constructs the base class, which would slice a subclass down to it; the assertion catches that
// in builds without NDEBUG.
std::shared_ptr<ParagraphStyle> ParagraphStyle::copy() const {
    assert(typeid(*this) == typeid(ParagraphStyle) &&
           "a paragraph-style subclass must derive through ParagraphStyleSubclass to keep its class on copy");
    return std::make_shared<ParagraphStyle>(*this);
}

// Appends without sorting: on a new style, a stop at 100 comes thirteenth, after the one at 336.
void ParagraphStyle::addTabStop(TextTab tab) {
    m_tab_stops.push_back(tab);
}

bool ParagraphStyle::is_equal(const Object& other) const {
    // Exact dynamic types must match, which also makes the static_cast below valid.
    if (typeid(*this) != typeid(other))
        return false;
    const auto& o = static_cast<const ParagraphStyle&>(other);
    return m_head_indent == o.m_head_indent && m_first_line_head_indent == o.m_first_line_head_indent &&
           m_tab_stops == o.m_tab_stops && m_default_tab_interval == o.m_default_tab_interval &&
           m_line_spacing == o.m_line_spacing && m_paragraph_spacing == o.m_paragraph_spacing &&
           m_text_lists == o.m_text_lists && m_header_level == o.m_header_level;
}

// Omits the default tab interval and header level, so unequal styles can print alike.
QString ParagraphStyle::description() const {
    return format(
        "%@ head indent %g, first line %g, %d tab stops, line spacing %g, paragraph spacing %g, %d lists",
        {class_name(), m_head_indent, m_first_line_head_indent, int(m_tab_stops.size()), m_line_spacing,
         m_paragraph_spacing, int(m_text_lists.size())});
}

void ParagraphStyle::encodeWithCoder(Coder& coder) const {
    coder.encode_real(kHeadIndent, m_head_indent);
    coder.encode_real(kFirstLineHeadIndent, m_first_line_head_indent);
    ValueList tabs;
    for (const TextTab& tab : m_tab_stops)
        tabs.append(ValueMap{{kAlignment, int(tab.alignment)}, {kLocation, tab.location}});
    // Written even when empty, since the decoder takes an absent key to mean "keep the stops
    // already held".
    coder.encode_array(kTabStops, tabs);
    coder.encode_real(kDefaultTabInterval, m_default_tab_interval);
    coder.encode_real(kLineSpacing, m_line_spacing);
    coder.encode_real(kParagraphSpacing, m_paragraph_spacing);
    ValueList lists;
    for (const TextList& list : m_text_lists)
        lists.append(ValueMap{{kMarkerFormat, list.markerFormat}});
    coder.encode_array(kTextLists, lists);
    // Written only when set, so that archives of styles without it stay as
    // they were.
    if (m_header_level != 0)
        coder.encode_integer(kHeaderLevel, m_header_level);
}

// On false, the indents and the tabs read before the bad one have already been replaced.
bool ParagraphStyle::initWithCoder(Coder& coder) {
    m_head_indent = coder.decode_real(kHeadIndent);
    m_first_line_head_indent = coder.decode_real(kFirstLineHeadIndent);
    if (coder.contains_value(kTabStops)) {
        m_tab_stops.clear();
        for (const Value& tab : coder.decode_array(kTabStops)) {
            const std::int64_t alignment = tab.value(kAlignment).to_integer(-1);
            // Checked as a 64-bit integer, before the cast to the enum.
            if (alignment < int(TextTabAlignment::Left) || alignment > int(TextTabAlignment::Right))
                return false;
            m_tab_stops.push_back({TextTabAlignment(alignment), tab.value(kLocation).to_real()});
        }
    }
    m_default_tab_interval = coder.decode_real(kDefaultTabInterval);
    m_line_spacing = coder.decode_real(kLineSpacing);
    m_paragraph_spacing = coder.decode_real(kParagraphSpacing);
    m_text_lists.clear();
    for (const Value& list : coder.decode_array(kTextLists))
        m_text_lists.push_back({list.value(kMarkerFormat).to_string()});
    // Clamped before narrowing: 9 becomes 6, and 4294967297 also becomes 6 instead of wrapping to
    // 1.
    m_header_level = int(std::clamp<std::int64_t>(coder.decode_integer(kHeaderLevel), 0, 6));
    return true;
}

} // namespace plat

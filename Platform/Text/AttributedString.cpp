#include "Platform/Text/AttributedString.h"

#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/ParagraphStyle.h"
#include "Platform/Text/TextAttachment.h"
#include "Platform/Text/TextStorage.h"

#include <algorithm>

namespace plat {

namespace {

const ClassRegistration<AttributedString> kRegistration(QStringLiteral("plat.AttributedString"));
const ClassRegistration<MutableAttributedString>
    kMutableRegistration(QStringLiteral("plat.MutableAttributedString"));

const QString kStringKey = QStringLiteral("string");
const QString kRunsKey = QStringLiteral("runs");
const QString kLengthKey = QStringLiteral("length");
const QString kAttributesKey = QStringLiteral("attributes");

} // namespace

AttributedString::AttributedString() = default;
AttributedString::~AttributedString() = default;
AttributedString::AttributedString(const AttributedString&) = default;
AttributedString& AttributedString::operator=(const AttributedString&) = default;
AttributedString::AttributedString(AttributedString&&) noexcept = default;
AttributedString& AttributedString::operator=(AttributedString&&) noexcept = default;

AttributedString::AttributedString(const QString& string, const AttributeDictionary& attributes)
    : m_string(string) {
    if (!m_string.isEmpty()) {
        m_ends.push_back(m_string.size());
        m_attributes.push_back(attributes);
    }
}

AttributedString AttributedString::attributedStringWithAttachment(std::shared_ptr<TextAttachment> attachment,
                                                                  const AttributeDictionary& attributes) {
    AttributeDictionary a = attributes;
    a.insert(AttributeKey::Attachment, Value(std::move(attachment)));
    return AttributedString(QString(QChar(AttachmentCharacter)), a);
}

Range AttributedString::cut(Range range) const {
    if (!range.found())
        return {length(), 0};
    const Index start = std::clamp<Index>(range.location, 0, length());
    const Index end = std::clamp<Index>(range.location + std::max<Index>(range.length, 0), start, length());
    return {start, end - start};
}

std::size_t AttributedString::run_index_at(Index index) const {
    return std::size_t(std::upper_bound(m_ends.begin(), m_ends.end(), index) - m_ends.begin());
}

AttributeDictionary AttributedString::attributesAtIndex(Index index, Range* effectiveRange) const {
    if (index < 0 || index >= length()) {
        if (effectiveRange)
            *effectiveRange = Range();
        return {};
    }
    const std::size_t i = run_index_at(index);
    if (effectiveRange)
        *effectiveRange = run_range(i);
    return m_attributes[i];
}

AttributeDictionary AttributedString::attributesAtIndex_longestEffectiveRange(Index index,
                                                                              Range* longestEffectiveRange,
                                                                              Range rangeLimit) const {
    Range run;
    AttributeDictionary attributes = attributesAtIndex(index, &run);
    if (longestEffectiveRange)
        *longestEffectiveRange = run.found() ? range_intersection(run, cut(rangeLimit)) : run;
    return attributes;
}

Value AttributedString::attribute(const QString& key, Index index, Range* effectiveRange) const {
    if (index < 0 || index >= length()) {
        if (effectiveRange)
            *effectiveRange = Range();
        return {};
    }
    const std::size_t i = run_index_at(index);
    if (effectiveRange)
        *effectiveRange = run_range(i);
    return m_attributes[i].value(key);
}

Value AttributedString::attribute_longestEffectiveRange(const QString& key, Index index,
                                                        Range* longestEffectiveRange,
                                                        Range rangeLimit) const {
    if (index < 0 || index >= length()) {
        if (longestEffectiveRange)
            *longestEffectiveRange = Range();
        return {};
    }
    const Range limit = cut(rangeLimit);
    const std::size_t i = run_index_at(index);
    const Value value = m_attributes[i].value(key);
    if (longestEffectiveRange) {
        std::size_t first = i;
        while (first > 0 && run_start(first) > limit.location && m_attributes[first - 1].value(key) == value)
            --first;
        std::size_t last = i;
        while (last + 1 < m_ends.size() && m_ends[last] < limit.max() &&
               m_attributes[last + 1].value(key) == value)
            ++last;
        const Index start = std::max(run_start(first), limit.location);
        const Index end = std::min(m_ends[last], limit.max());
        *longestEffectiveRange = end >= start ? Range{start, end - start} : Range{index, 0};
    }
    return value;
}

namespace {

// Visits the stretches of `s` over `r` one by one, forward or backward.
// `find(index, bounds)` answers the stretch holding `index`, cut to
// `bounds`, and what to hand over with it. Each stretch is looked up only
// when the walk gets there, so the visitor may change the text inside the
// stretch it was given: the walk goes on after it, moved by the change in
// length.
template <class Find, class Visit>
void walk(const AttributedString& s, Range r, bool reverse, Find find, Visit visit) {
    bool stop = false;
    if (reverse) {
        for (Index pos = r.max(); pos > r.location && !stop;) {
            const auto [stretch, value] = find(pos - 1, Range{r.location, pos - r.location});
            visit(value, stretch, stop);
            pos = std::min(stretch.location, s.length());
        }
        return;
    }
    Index end = r.max();
    for (Index pos = r.location; pos < end && !stop;) {
        const auto [stretch, value] = find(pos, Range{pos, end - pos});
        const Index before = s.length();
        visit(value, stretch, stop);
        const Index delta = s.length() - before;
        pos = stretch.max() + delta;
        end = std::min(end + delta, s.length());
    }
}

} // namespace

void AttributedString::enumerateAttributesInRange(Range range, unsigned options,
                                                  const AttributesVisitor& visit) const {
    const auto run_at = [this](Index index, Range bounds) {
        const std::size_t i = run_index_at(index);
        // A copy: the visitor may change the runs.
        return std::pair{range_intersection(run_range(i), bounds), AttributeDictionary(m_attributes[i])};
    };
    walk(*this, cut(range), options & AttributedStringEnumerationReverse, run_at, visit);
}

void AttributedString::enumerateAttribute(const QString& key, Range range, unsigned options,
                                          const AttributeVisitor& visit) const {
    const bool per_run = options & AttributedStringEnumerationLongestEffectiveRangeNotRequired;
    const auto stretch_at = [this, &key, per_run](Index index, Range bounds) {
        Range stretch;
        Value value = per_run ? attribute(key, index, &stretch)
                              : attribute_longestEffectiveRange(key, index, &stretch, bounds);
        return std::pair{range_intersection(stretch, bounds), std::move(value)};
    };
    walk(*this, cut(range), options & AttributedStringEnumerationReverse, stretch_at, visit);
}

AttributedString AttributedString::attributedSubstringFromRange(Range range) const {
    const Range r = cut(range);
    AttributedString out;
    out.m_string = m_string.mid(r.location, r.length);
    enumerateAttributesInRange(r, 0, [&](const AttributeDictionary& attributes, Range run, bool&) {
        out.m_ends.push_back(run.max() - r.location);
        out.m_attributes.push_back(attributes);
    });
    return out;
}

std::vector<AttributedString::Run> AttributedString::runs_in(const AttributedString& s, Range range) {
    std::vector<Run> runs;
    s.enumerateAttributesInRange(range, 0, [&](const AttributeDictionary& attributes, Range run, bool&) {
        runs.push_back({run.max() - range.location, attributes});
    });
    return runs;
}

bool AttributedString::isEqualToAttributedString(const AttributedString& other) const {
    // Runs are always coalesced, so equal texts have runs that match one by one.
    return m_string == other.m_string && m_ends == other.m_ends && m_attributes == other.m_attributes;
}

bool AttributedString::is_equal(const Object& other) const {
    const auto* o = dynamic_cast<const AttributedString*>(&other);
    return o && isEqualToAttributedString(*o);
}

QString AttributedString::description() const {
    QString out;
    for (std::size_t i = 0; i < m_ends.size(); ++i) {
        const Range r = run_range(i);
        out += m_string.mid(r.location, r.length);
        out += QStringLiteral("{") + Value(m_attributes[i]).description() + QStringLiteral("}");
    }
    return out;
}

void AttributedString::encodeWithCoder(Coder& coder) const {
    coder.encode_string(kStringKey, m_string);
    ValueList runs;
    runs.reserve(qsizetype(m_ends.size()));
    for (std::size_t i = 0; i < m_ends.size(); ++i)
        runs.append(ValueMap{{kLengthKey, Value(static_cast<long long>(run_range(i).length))},
                             {kAttributesKey, Value(m_attributes[i])}});
    coder.encode_array(kRunsKey, runs);
}

bool AttributedString::initWithCoder(Coder& coder) {
    QString string = coder.decode_string(kStringKey);
    const ValueList runs = coder.decode_array(kRunsKey);
    std::vector<Index> ends;
    std::vector<AttributeDictionary> dictionaries;
    Index end = 0;
    for (const Value& run : runs) {
        const Index n = run.value(kLengthKey).to_integer(-1);
        if (n <= 0 || n > string.size() - end)
            return false;
        end += n;
        AttributeDictionary attributes = run.value(kAttributesKey).to_dictionary();
        // An archive written by hand (or by an older writer) may hold equal
        // neighbours; keep the runs coalesced.
        if (!dictionaries.empty() && dictionaries.back() == attributes) {
            ends.back() = end;
        } else {
            ends.push_back(end);
            dictionaries.push_back(std::move(attributes));
        }
    }
    if (end != string.size())
        return false;
    m_string = std::move(string);
    m_ends = std::move(ends);
    m_attributes = std::move(dictionaries);
    return true;
}

QSet<QString> text_model_archive_classes() {
    return {AttributedString().class_name(), MutableAttributedString().class_name(),
            TextStorage().class_name(),      ParagraphStyle().class_name(),
            TextAttachment().class_name(),   FileWrapper().class_name(),
            FontObject().class_name(),       ColorObject().class_name(),
            UrlObject().class_name()};
}

} // namespace plat

#include "Platform/Text/MutableAttributedString.h"

#include <algorithm>
#include <cassert>

namespace plat {

MutableAttributedString& MutableAttributedString::operator=(const AttributedString& other) {
    AttributedString::operator=(other);
    return *this;
}

Range MutableAttributedString::checked(Range range) const {
    assert(range.found() && range.location >= 0 && range.length >= 0 && range.max() <= length() &&
           "range outside the attributed string");
    const Index start = std::clamp<Index>(range.found() ? range.location : length(), 0, length());
    const Index end = std::clamp<Index>(start + std::max<Index>(range.length, 0), start, length());
    return {start, end - start};
}

void MutableAttributedString::replaceCharactersInRange(Range range, const QString& string) {
    const Range r = checked(range);
    if (r.length == 0 && !string.isEmpty() && !m_runs.empty()) {
        // Insertion: the run of the character before (or, at the start, the
        // first run) grows over the new text.
        const std::size_t i = run_index_at(r.location == 0 ? 0 : r.location - 1);
        m_string.insert(r.location, string);
        const Index n = string.size();
        for (std::size_t j = i; j < m_runs.size(); ++j)
            m_runs[j].end += n;
        edited(TextStorageEditedCharacters, r, n);
        return;
    }
    std::vector<Run> runs;
    if (!string.isEmpty()) {
        // Replacement takes the attributes of the first replaced character;
        // an empty text has none.
        runs.push_back({string.size(), attributesAtIndex(r.location)});
    }
    replace(r, string, runs, TextStorageEditedCharacters);
}

void MutableAttributedString::replaceCharactersInRange(Range range, const AttributedString& string) {
    // Copies: `string` may be this very text.
    const QString text = string.string();
    const std::vector<Run> runs = runs_of(string);
    replace(checked(range), text, runs, TextStorageEditedCharacters | TextStorageEditedAttributes);
}

void MutableAttributedString::insertAttributedString(const AttributedString& string, Index index) {
    replaceCharactersInRange(Range{index, 0}, string);
}

void MutableAttributedString::appendAttributedString(const AttributedString& string) {
    replaceCharactersInRange(Range{length(), 0}, string);
}

void MutableAttributedString::deleteCharactersInRange(Range range) {
    replace(checked(range), QString(), {}, TextStorageEditedCharacters);
}

void MutableAttributedString::setAttributedString(const AttributedString& string) {
    replaceCharactersInRange(Range{0, length()}, string);
}

void MutableAttributedString::replace(Range range, const QString& string, const std::vector<Run>& runs,
                                      unsigned mask) {
    m_string.replace(range.location, range.length, string);
    splice_runs(range.location, range.max(), string.size(), runs);
    edited(mask, range, string.size() - range.length);
}

void MutableAttributedString::splice_runs(Index from, Index to, Index new_length, std::vector<Run> runs) {
    const Index old_length = m_runs.empty() ? 0 : m_runs.back().end;
    const Index delta = new_length - (to - from);
    const std::size_t first = from < old_length ? run_index_at(from) : m_runs.size();
    // The run holding the first character after the replaced stretch.
    const std::size_t last = to < old_length ? run_index_at(to) : m_runs.size();

    std::vector<Run> pieces;
    pieces.reserve(runs.size() + 2);
    auto add = [&pieces](Index end, const AttributeDictionary& attributes) {
        if (!pieces.empty() && end <= pieces.back().end)
            return; // empty
        if (!pieces.empty() && pieces.back().attributes == attributes)
            pieces.back().end = end;
        else
            pieces.push_back({end, attributes});
    };
    if (first < m_runs.size() && run_start(first) < from)
        add(from, m_runs[first].attributes);
    for (const Run& run : runs)
        add(from + run.end, run.attributes);
    if (last < m_runs.size())
        add(m_runs[last].end + delta, m_runs[last].attributes);

    // Runs first..last (inclusive, when last exists) give way to the pieces.
    const std::size_t end = last < m_runs.size() ? last + 1 : m_runs.size();
    for (std::size_t j = end; j < m_runs.size(); ++j)
        m_runs[j].end += delta;
    const std::size_t removed = end - first;
    if (pieces.size() <= removed) {
        std::move(pieces.begin(), pieces.end(), m_runs.begin() + std::ptrdiff_t(first));
        m_runs.erase(m_runs.begin() + std::ptrdiff_t(first + pieces.size()),
                     m_runs.begin() + std::ptrdiff_t(end));
    } else {
        std::move(pieces.begin(), pieces.begin() + std::ptrdiff_t(removed),
                  m_runs.begin() + std::ptrdiff_t(first));
        m_runs.insert(m_runs.begin() + std::ptrdiff_t(end),
                      std::make_move_iterator(pieces.begin() + std::ptrdiff_t(removed)),
                      std::make_move_iterator(pieces.end()));
    }

    // The pieces are coalesced among themselves; only their two outer
    // boundaries can join a neighbour.
    auto merge_with_next = [this](std::size_t j) {
        if (j + 1 < m_runs.size() && m_runs[j].attributes == m_runs[j + 1].attributes) {
            m_runs[j].end = m_runs[j + 1].end;
            m_runs.erase(m_runs.begin() + std::ptrdiff_t(j + 1));
        }
    };
    if (!pieces.empty())
        merge_with_next(first + pieces.size() - 1);
    if (first > 0)
        merge_with_next(first - 1);
}

template <class Change> void MutableAttributedString::change_attributes(Range range, Change change) {
    const Range r = checked(range);
    if (r.length > 0) {
        std::vector<Run> runs;
        enumerateAttributesInRange(r, 0, [&](const AttributeDictionary& attributes, Range run, bool&) {
            runs.push_back({run.max() - r.location, change(attributes)});
        });
        splice_runs(r.location, r.max(), r.length, std::move(runs));
    }
    edited(TextStorageEditedAttributes, r, 0);
}

void MutableAttributedString::setAttributes(const AttributeDictionary& attributes, Range range) {
    change_attributes(range, [&attributes](const AttributeDictionary&) { return attributes; });
}

namespace {

// Whether `attributes` already holds exactly `value` (same kind: 1 and 1.0
// are equal values but not the same attribute).
bool holds(const AttributeDictionary& attributes, const QString& key, const Value& value) {
    const auto it = attributes.constFind(key);
    return it != attributes.constEnd() && it->kind() == value.kind() && *it == value;
}

} // namespace

void MutableAttributedString::addAttribute(const QString& key, const Value& value, Range range) {
    if (value.is_null()) {
        removeAttribute(key, range);
        return;
    }
    change_attributes(range, [&](const AttributeDictionary& attributes) {
        if (holds(attributes, key, value))
            return attributes;
        AttributeDictionary changed = attributes;
        changed.insert(key, value);
        return changed;
    });
}

void MutableAttributedString::addAttributes(const AttributeDictionary& add, Range range) {
    change_attributes(range, [&](const AttributeDictionary& attributes) {
        AttributeDictionary changed = attributes;
        bool changed_any = false;
        for (auto it = add.cbegin(); it != add.cend(); ++it) {
            if (it.value().is_null()) {
                changed_any |= changed.remove(it.key()) > 0;
            } else if (!holds(attributes, it.key(), it.value())) {
                changed.insert(it.key(), it.value());
                changed_any = true;
            }
        }
        return changed_any ? changed : attributes;
    });
}

void MutableAttributedString::removeAttribute(const QString& key, Range range) {
    change_attributes(range, [&key](const AttributeDictionary& attributes) {
        if (!attributes.contains(key))
            return attributes;
        AttributeDictionary changed = attributes;
        changed.remove(key);
        return changed;
    });
}

} // namespace plat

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
    return cut(range);
}

void MutableAttributedString::replaceCharactersInRange(Range range, const QString& string) {
    const Range r = checked(range);
    if (r.length == 0 && !string.isEmpty() && !m_ends.empty()) {
        // Insertion: the run of the character before (or, at the start, the
        // first run) grows over the new text.
        const std::size_t i = run_index_at(r.location == 0 ? 0 : r.location - 1);
        m_string.insert(r.location, string);
        const Index n = string.size();
        for (auto it = m_ends.begin() + std::ptrdiff_t(i); it != m_ends.end(); ++it)
            *it += n;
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
    // Copies first: `string` may be this very text.
    const QString text = string.string();
    const std::vector<Run> runs = runs_in(string, {0, string.length()});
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
    const std::size_t count = m_ends.size();
    const Index old_length = count == 0 ? 0 : m_ends.back();
    const Index delta = new_length - (to - from);
    const std::size_t first = from < old_length ? run_index_at(from) : count;
    // The run holding the first character after the replaced stretch.
    const std::size_t last = to < old_length ? run_index_at(to) : count;

    // What replaces runs first..last: the part of `first` before the
    // stretch, the new runs, the part of `last` after it; coalesced.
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
    if (first < count && run_start(first) < from)
        add(from, m_attributes[first]);
    for (const Run& run : runs)
        add(from + run.end, run.attributes);
    if (last < count)
        add(m_ends[last] + delta, m_attributes[last]);

    const std::size_t end = last < count ? last + 1 : count;
    for (auto it = m_ends.begin() + std::ptrdiff_t(end); it != m_ends.end(); ++it)
        *it += delta;
    // Make room for exactly the pieces, then write them.
    const auto at = std::ptrdiff_t(first);
    const auto removed = std::ptrdiff_t(end - first);
    const auto added = std::ptrdiff_t(pieces.size());
    if (added < removed) {
        m_ends.erase(m_ends.begin() + at + added, m_ends.begin() + at + removed);
        m_attributes.erase(m_attributes.begin() + at + added, m_attributes.begin() + at + removed);
    } else if (added > removed) {
        m_ends.insert(m_ends.begin() + at + removed, std::size_t(added - removed), 0);
        m_attributes.insert(m_attributes.begin() + at + removed, std::size_t(added - removed), {});
    }
    for (std::ptrdiff_t k = 0; k < added; ++k) {
        m_ends[std::size_t(at + k)] = pieces[std::size_t(k)].end;
        m_attributes[std::size_t(at + k)] = std::move(pieces[std::size_t(k)].attributes);
    }

    // The pieces are coalesced among themselves; only their two outer
    // boundaries can join a neighbour.
    auto merge_with_next = [this](std::size_t j) {
        if (j + 1 < m_ends.size() && m_attributes[j] == m_attributes[j + 1]) {
            m_ends.erase(m_ends.begin() + std::ptrdiff_t(j));
            m_attributes.erase(m_attributes.begin() + std::ptrdiff_t(j + 1));
        }
    };
    if (added > 0)
        merge_with_next(first + std::size_t(added) - 1);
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

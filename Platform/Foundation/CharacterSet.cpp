/*
 * Answers whether a code point belongs to a set described by standard class bits plus two sorted
 * lists of exceptions. The factories fill in the bits or the added list, and the combining methods
 * return changed copies, leaving the receiver as it was. Each keeps the two lists sorted and
 * disjoint, which the binary searches and set operations rely on. Membership is worked out only in
 * contains(), which looks at the exceptions first, then at the bits, and applies inversion last.
 */
#include "Platform/Foundation/CharacterSet.h"

#include <QList>

#include <unicode/uchar.h>

#include <algorithm>

namespace plat {

namespace {

std::vector<char32_t> code_points(QStringView text) {
    std::vector<char32_t> out;
    // Decoding to UCS-4 first makes a surrogate pair one entry instead of two halves.
    for (char32_t c : text.toUcs4())
        out.push_back(c);
    // Binary search and the set algorithms need sorted input, and unique() drops only adjacent
    // duplicates, so the sort comes first: "aba" becomes a, b.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<char32_t> merged(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
    std::vector<char32_t> out;
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

std::vector<char32_t> without(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
    std::vector<char32_t> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

bool in(const std::vector<char32_t>& sorted, char32_t c) {
    return std::binary_search(sorted.begin(), sorted.end(), c);
}

bool is_newline(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool is_url_host(char32_t c) {
    // Refusing non-ASCII here also keeps the narrowing to char16_t below lossless; otherwise
    // U+1002D would be cut to U+002D and match "-".
    if (c >= 0x80)
        return false;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // The array ends with the literal's terminating zero; the search stops one short of it so that
    // U+0000 does not match.
    static constexpr char16_t extra[] = u"-._~!$&'()*+,;=:[]";
    return std::find(std::begin(extra), std::end(extra) - 1, char16_t(c)) != std::end(extra) - 1;
}

} // namespace

CharacterSet CharacterSet::standard(std::uint32_t mask) {
    CharacterSet s;
    s.m_standard = mask;
    return s;
}

CharacterSet CharacterSet::whitespace() {
    return standard(Whitespace);
}
CharacterSet CharacterSet::whitespace_and_newline() {
    return standard(WhitespaceNewline);
}
CharacterSet CharacterSet::newline() {
    return standard(Newline);
}
CharacterSet CharacterSet::control() {
    return standard(Control);
}
CharacterSet CharacterSet::punctuation() {
    return standard(Punctuation);
}
CharacterSet CharacterSet::alphanumeric() {
    return standard(Alphanumeric);
}
CharacterSet CharacterSet::decimal_digit() {
    return standard(Digit);
}
CharacterSet CharacterSet::letters() {
    return standard(Letter);
}
CharacterSet CharacterSet::url_host_allowed() {
    return standard(UrlHost);
}

CharacterSet CharacterSet::of(QStringView characters) {
    CharacterSet s;
    s.m_added = code_points(characters);
    return s;
}

CharacterSet CharacterSet::united(const CharacterSet& other) const {
    // An inverted operand is not supported: its inversion is dropped.
    CharacterSet s = *this;
    s.m_standard |= other.m_standard;
    s.m_added = merged(m_added, other.m_added);
    // An added character beats a removal from either side: letters without "a", united with a set
    // of "a", contains "a".
    s.m_removed = without(merged(m_removed, other.m_removed), s.m_added);
    return s;
}

CharacterSet CharacterSet::adding(QStringView characters) const {
    CharacterSet s = *this;
    const auto add = code_points(characters);
    s.m_added = merged(m_added, add);
    // The characters must leave the removed list too, since contains() looks there first and would
    // still refuse them.
    s.m_removed = without(m_removed, add);
    return s;
}

CharacterSet CharacterSet::removing(QStringView characters) const {
    CharacterSet s = *this;
    const auto remove = code_points(characters);
    // Recorded even for characters that were never added singly, because a standard class may
    // still supply them: letters() without "x" needs "x" listed here.
    s.m_removed = merged(m_removed, remove);
    s.m_added = without(m_added, remove);
    return s;
}

CharacterSet CharacterSet::inverted() const {
    CharacterSet s = *this;
    s.m_inverted = !m_inverted;
    return s;
}

bool CharacterSet::contains(char32_t c) const {
    bool found = false;
    if (in(m_removed, c)) {
        found = false;
    } else if (in(m_added, c)) {
        found = true;
    } else if (m_standard != 0) {
        const auto cat = u_charType(UChar32(c));
        const auto mask = U_MASK(cat);
        // Tab is a control character in Unicode, not a space separator, so it is tested by itself.
        if ((m_standard & Whitespace) && (c == '\t' || cat == U_SPACE_SEPARATOR))
            found = true;
        else if ((m_standard & WhitespaceNewline) &&
                 ((mask & U_GC_Z_MASK) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == '\t'))
            found = true;
        else if ((m_standard & Newline) && is_newline(c))
            found = true;
        else if ((m_standard & Control) && (mask & (U_GC_CC_MASK | U_GC_CF_MASK)))
            found = true;
        else if ((m_standard & Punctuation) && (mask & U_GC_P_MASK))
            found = true;
        else if ((m_standard & Alphanumeric) && (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)))
            found = true;
        else if ((m_standard & Digit) && cat == U_DECIMAL_DIGIT_NUMBER)
            found = true;
        else if ((m_standard & Letter) && (mask & (U_GC_L_MASK | U_GC_M_MASK)))
            found = true;
        else if ((m_standard & UrlHost) && is_url_host(c))
            found = true;
    }
    // Flipped after all other tests, so in an inverted set a character on the removed list is
    // contained.
    return m_inverted ? !found : found;
}

} // namespace plat

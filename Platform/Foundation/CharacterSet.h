#pragma once

#include <QStringView>

#include <cstdint>
#include <vector>

namespace plat {

// A set of Unicode scalar values built from the standard sets below, with
// single characters added or removed. Tests by code point (surrogate pairs
// are decoded by the string helpers, never tested as halves).
class CharacterSet {
public:
    // Standard sets, Unicode semantics:
    static CharacterSet whitespace();             // Zs and tab
    static CharacterSet whitespace_and_newline(); // Z*, U+000A–U+000D, U+0085
    static CharacterSet newline();                // U+000A–U+000D, U+0085, U+2028, U+2029
    static CharacterSet control();                // Cc and Cf
    static CharacterSet punctuation();            // P*
    static CharacterSet alphanumeric();           // L*, M*, N*
    static CharacterSet decimal_digit();          // Nd
    static CharacterSet letters();                // L*, M*
    static CharacterSet url_host_allowed();       // ASCII letters, digits and -._~!$&'()*+,;=:[]
    static CharacterSet of(QStringView characters);

    CharacterSet united(const CharacterSet& other) const;
    CharacterSet adding(QStringView characters) const;
    CharacterSet removing(QStringView characters) const;
    CharacterSet inverted() const;

    bool contains(char32_t c) const;

private:
    enum Standard : std::uint32_t {
        Whitespace = 1u << 0,
        WhitespaceNewline = 1u << 1,
        Newline = 1u << 2,
        Control = 1u << 3,
        Punctuation = 1u << 4,
        Alphanumeric = 1u << 5,
        Digit = 1u << 6,
        Letter = 1u << 7,
        UrlHost = 1u << 8,
    };
    static CharacterSet standard(std::uint32_t mask);

    std::uint32_t m_standard = 0;
    std::vector<char32_t> m_added;   // sorted
    std::vector<char32_t> m_removed; // sorted, wins over the rest
    bool m_inverted = false;
};

} // namespace plat

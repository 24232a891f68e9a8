#pragma once

// Helpers shared by the text-model tests.

#include "Platform/Foundation/Value.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/Text/MutableAttributedString.h"

#include <QStringList>

#include <initializer_list>
#include <ostream>
#include <utility>

namespace plat {
inline void PrintTo(const Value& v, std::ostream* os) {
    *os << v.description().toStdString();
}
inline void PrintTo(const AttributedString& s, std::ostream* os) {
    *os << s.description().toStdString();
}
inline void PrintTo(const Range& r, std::ostream* os) {
    *os << '{' << r.location << ", " << r.length << '}';
}
} // namespace plat

namespace text_test {

// One run of a text written as a table row: its characters and attributes.
struct Piece {
    QString text;
    plat::AttributeDictionary attributes;
};

inline plat::MutableAttributedString make(std::initializer_list<Piece> pieces) {
    plat::MutableAttributedString s;
    for (const Piece& p : pieces)
        s.appendAttributedString(plat::AttributedString(p.text, p.attributes));
    return s;
}

// The runs of a text in a compact form: "ab{k=1}|cd{}", attributes sorted by
// key, runs separated by "|". Only for values with short descriptions.
inline QString runs(const plat::AttributedString& s) {
    QStringList out;
    s.enumerateAttributesInRange(
        {0, s.length()}, plat::AttributedStringEnumerationLongestEffectiveRangeNotRequired,
        [&](const plat::AttributeDictionary& a, plat::Range r, bool&) {
            QStringList entries;
            for (auto it = a.cbegin(); it != a.cend(); ++it)
                entries << it.key() + u'=' + it.value().description();
            out << s.string().mid(r.location, r.length) + u'{' + entries.join(u',') + u'}';
        });
    return out.join(u'|');
}

} // namespace text_test

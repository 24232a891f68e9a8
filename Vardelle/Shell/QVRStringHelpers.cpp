/*
 * Shortens, cleans and respaces text without splitting surrogate pairs. The functions share no
 * state; the character sets are built once, on first use.
 */
#include "Vardelle/Shell/QVRStringHelpers.h"

#include "Platform/Foundation/CharacterSet.h"
#include "Platform/Foundation/StringOps.h"

#include <QStringList>

#include <utility>

namespace QVRString {

QString cut_to_length(const QString& text, int length) {
    // Lengths count graphemes, so a letter with a combining accent stays whole. The dots come on
    // top: "notebook" cut to 4 gives "note...", seven characters. A negative length counts as 0.
    const plat::Index wanted = length < 0 ? 0 : plat::Index(length);
    if (plat::grapheme_count(text) <= wanted)
        return text;
    return plat::grapheme_prefix(text, wanted) + QStringLiteral("...");
}

namespace {

bool is_illegal(char32_t c) {
    // Surrogate halves standing alone, non-characters, and what lies beyond
    // the last code point.
    if (c >= 0xD800 && c <= 0xDFFF)
        return true;
    if (c > 0x10FFFF)
        return true;
    // The mask ignores the plane, so the last two code points of each plane match: 0x1FFFF gives
    // 0xFFFE and is illegal, 0x1FFFD gives 0xFFFC and is not.
    if ((c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF))
        return true;
    return false;
}

} // namespace

QString file_name_sanitized(const QString& text) {
    static const plat::CharacterSet forbidden = plat::CharacterSet::of(u"\\/:*?\"<>|")
                                                    .united(plat::CharacterSet::newline())
                                                    .united(plat::CharacterSet::control());
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const QChar unit = text.at(i);
        char32_t c = unit.unicode();
        qsizetype width = 1;
        // A pair is judged as one code point; a lone half keeps width 1 and is dropped by
        // is_illegal.
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(unit, text.at(i + 1));
            width = 2;
        }
        if (!forbidden.contains(c) && !is_illegal(c))
            out += QStringView(text).mid(i, width);
        i += width;
    }
    return out;
}

QString single_spaced(const QString& text) {
    static const plat::CharacterSet space = plat::CharacterSet::whitespace()
                                                .united(plat::CharacterSet::whitespace_and_newline())
                                                .united(plat::CharacterSet::newline());
    QStringList words;
    QString word;
    for (const QChar unit : text) {
        // A space ends a word only if one has begun, so runs collapse and the ends are trimmed: "
        // a   b " gives "a b". Surrogate halves count as text.
        if (!unit.isSurrogate() && space.contains(unit.unicode())) {
            if (!word.isEmpty())
                words << std::exchange(word, QString());
        } else {
            word += unit;
        }
    }
    if (!word.isEmpty())
        words << word;
    return words.join(u' ');
}

} // namespace QVRString

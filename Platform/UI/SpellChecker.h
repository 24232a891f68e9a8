#pragma once

#include "Platform/Foundation/Range.h"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <vector>

namespace plat {

// Kinds of text checking, as bits of a text view's enabled checking types.
enum TextCheckingType : std::uint64_t {
    TextCheckingTypeOrthography = 1ull << 0,
    TextCheckingTypeSpelling = 1ull << 1,
    TextCheckingTypeGrammar = 1ull << 2,
    TextCheckingTypeDate = 1ull << 3,
    TextCheckingTypeAddress = 1ull << 4,
    TextCheckingTypeLink = 1ull << 5,
    TextCheckingTypeQuote = 1ull << 6,
    TextCheckingTypeDash = 1ull << 7,
    TextCheckingTypeReplacement = 1ull << 8,
    TextCheckingTypeCorrection = 1ull << 9,
    TextCheckingTypeRegularExpression = 1ull << 10,
    TextCheckingTypePhoneNumber = 1ull << 11,
    TextCheckingTypeTransitInformation = 1ull << 12,
};
using TextCheckingTypes = std::uint64_t;

// One finding of a checker over a text.
struct TextCheckingResult {
    TextCheckingTypes resultType = 0;
    Range range;
    QString replacementString; // replacements and corrections
    QUrl url;                  // links
    friend bool operator==(const TextCheckingResult&, const TextCheckingResult&) = default;
};

// The temporary attribute (of a text view's layout manager) that marks
// misspelled words (1) and grammar findings (2); drawn as an underline.
inline const QString SpellingStateAttribute = QStringLiteral("spelling_state");
inline constexpr int SpellingStateSpelling = 1;
inline constexpr int SpellingStateGrammar = 2;

// Checks text for misspellings and the like. A desktop may have none: then
// there is no shared checker and text views check nothing.
class SpellChecker {
public:
    virtual ~SpellChecker();
    // The findings of `types` within `range` of `string` (ranges in the string).
    virtual std::vector<TextCheckingResult> checkString(const QString& string, Range range,
                                                        TextCheckingTypes types) = 0;

    // The installed checker, or null.
    static std::shared_ptr<SpellChecker> sharedSpellChecker();
    static void setSharedSpellChecker(std::shared_ptr<SpellChecker> checker);
};

} // namespace plat

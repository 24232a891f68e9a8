/*
 * Exercises the free functions that trim, query, reset, indent, clean, highlight and link
 * attributed strings. Ranges are a start and a length, not a start and an end, and several tests
 * pass a length far beyond the text to pin down how the excess is handled. The cases check
 * characters and attributes, since an edit that shifts text must carry its attributes along.
 */
#include "Orvane/Core/Utils/AttributedStringUtilities.h"

#include "Platform/Text/AttributeKeys.h"

#include <gtest/gtest.h>

using plat::AttributedString;
using plat::MutableAttributedString;
using plat::Range;
using plat::Value;

namespace {

plat::AttributeDictionary attrs(const QString& key, const Value& value) {
    plat::AttributeDictionary d;
    d.insert(key, value);
    return d;
}

// "bold" over [2, 6) of "a bold line\nnext".
MutableAttributedString sample() {
    MutableAttributedString s(QStringLiteral("a bold line\nnext"));
    s.addAttribute("md_strong", Value(true), {2, 4});
    return s;
}

} // namespace

TEST(AttributedStringUtilitiesTest, TrimRemovesAtMostOneCharacterEachEnd) {
    EXPECT_EQ(util_attr_trim(AttributedString("  ab  ")).string(), " ab ");
    EXPECT_EQ(util_attr_trim(AttributedString("\nab")).string(), "ab");
    EXPECT_EQ(util_attr_trim(AttributedString(" ")).string(), "");
    EXPECT_EQ(util_attr_trim(AttributedString("")).string(), "");

    MutableAttributedString kept(" x ");
    // Covers only the "x" at index 1. Once the leading space is trimmed, the same attribute has to
    // be found at index 0.
    kept.addAttribute("k", Value(1), {1, 1});
    const auto trimmed = util_attr_trim(kept);
    EXPECT_EQ(trimmed.string(), "x");
    EXPECT_EQ(trimmed.attribute("k", 0).to_integer(), 1) << "attributes of the rest are kept";
}

TEST(AttributedStringUtilitiesTest, AttributeQueries) {
    const auto s = sample();
    EXPECT_TRUE(util_has_attributes(s, {"other", "md_strong"}, {0, 3}));
    // The range runs far past the 16-character text, and nothing from index 7 on carries the key.
    EXPECT_FALSE(util_has_attributes(s, {"md_strong"}, {7, 100}));

    Range longest;
    // The run is {2, 4} while the query is {2, 2}: only the starts have to agree, and the full run
    // is reported back.
    EXPECT_TRUE(util_is_longest_range(s, "md_strong", {2, 2}, &longest)) << "the run starts at the range";
    EXPECT_EQ(longest, Range(2, 4));
    // Index 4 lies inside the run that starts at 2.
    EXPECT_FALSE(util_is_longest_range(s, "md_strong", {4, 1}, &longest)) << "the run started earlier";
    EXPECT_TRUE(util_is_longest_range(s, "md_strong", {8, 1})) << "absent key";
    // The text has 16 characters, so from index 10 only 6 of the 50 remain.
    EXPECT_EQ(util_cap_range(s, {10, 50}), Range(10, 6));
}

TEST(AttributedStringUtilitiesTest, ResetAndAddOverWholeText) {
    auto s = sample();
    reset_attributes(s, attrs("plain", Value(true)), {0, 100});
    EXPECT_TRUE(s.attribute("md_strong", 3).is_null());
    // Index 15 is the last character, so the oversized range reached the end of the text.
    EXPECT_TRUE(s.attribute("plain", 15).to_bool());

    const auto added = util_attributedString(AttributedString("abc"), attrs("x", Value(2)));
    EXPECT_EQ(added.attribute("x", 2).to_integer(), 2);
    // An empty dictionary leaves the existing attributes as they were.
    EXPECT_EQ(util_attributedString(sample(), {}), sample());
}

TEST(AttributedStringUtilitiesTest, TabsCleaningHighlightsAndLinks) {
    const AttributedString lines("one\n\ttwo\nthree");
    // The second line already starts with a tab and gets no second one.
    EXPECT_EQ(util_add_tab_to_lines(lines, {0, lines.length()}).string(), "\tone\n\ttwo\n\tthree");
    // Index 5 is the "t" of "two". One character is enough to select its whole line, newline
    // included, and no other line is returned.
    EXPECT_EQ(util_add_tab_to_lines(lines, {5, 1}).string(), "\ttwo\n");

    EXPECT_EQ(
        util_attr_clean_charset(AttributedString("a-b-c-d"), plat::CharacterSet::of(u"-"), {1, 4}).string(),
        "bc"); // "-b-c"

    const auto marked = util_highlight(AttributedString("Tag tag TAG"), "tag", attrs("hl", Value(true)));
    // Matches start at 0, 4 and 8 whatever their case; index 3 is the space between two of them.
    EXPECT_TRUE(marked.attribute("hl", 0).to_bool());
    EXPECT_TRUE(marked.attribute("hl", 4).to_bool());
    EXPECT_TRUE(marked.attribute("hl", 8).to_bool());
    EXPECT_TRUE(marked.attribute("hl", 3).is_null());
    // An empty search term marks nothing.
    EXPECT_EQ(
        util_highlight(AttributedString("x"), "", attrs("hl", Value(true))).attribute("hl", 0).is_null(),
        true);

    const auto link = util_hyperlinkFromString("site", "https://example.org");
    EXPECT_FALSE(link.attribute(plat::AttributeKey::Link, 3).is_null());
    EXPECT_EQ(link.attribute(plat::AttributeKey::UnderlineStyle, 0).to_integer(), 1);
}

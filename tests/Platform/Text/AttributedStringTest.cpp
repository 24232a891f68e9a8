/*
 * Checks how attributed text keeps its runs, the stretches of characters with equal attribute
 * dictionaries, through edits, queries, enumeration and moves between texts. Most tests build a
 * small text with make, change or read it, and compare it with the form runs prints, such as
 * aaa{k=1}|bbb{k=2}. Behind nearly all of them is one rule: neighbouring runs with equal
 * dictionaries are a single run, so an edit may have to join runs as well as split them. Ranges
 * are written as start and length, so {3, 3} covers indices 3 to 5. The tests share only constant
 * dictionaries and a starting text built anew on each call, so they can run in any order.
 */
#include "Platform/Text/AttributedString.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextAttachment.h"
#include "Platform/Text/TextStorage.h"

#include "TextModelTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using plat::AttributeDictionary;
using plat::AttributedString;
using plat::Index;
using plat::MutableAttributedString;
using plat::Range;
using plat::Value;
using plat::ValueMap;
using text_test::make;
using text_test::runs;

namespace {

// A and B give the same key different values, while C uses another key. The three are therefore
// pairwise unequal, and a join in an expected result can only come from the same dictionary
// meeting itself.
const AttributeDictionary A{{QStringLiteral("k"), 1}};
const AttributeDictionary B{{QStringLiteral("k"), 2}};
const AttributeDictionary C{{QStringLiteral("j"), 3}};
const AttributeDictionary None;

// "aaa" with A, "bbb" with B, "ccc" with A again.
MutableAttributedString three_runs() {
    // Indices 0 to 2, 3 to 5 and 6 to 8. The outer runs are equal but not adjacent, so whatever
    // removes or equalises the middle one must leave a single run. Many ranges below depend on
    // these positions.
    return make({{"aaa", A}, {"bbb", B}, {"ccc", A}});
}

} // namespace

// Each row builds a fresh text, applies one edit and compares all the runs that result, so a
// missed join, a stray split and a wrong attribute all show up as a different string.
TEST(AttributedStringTest, RunsCoalesceAndSplitUnderEdits) {
    struct Row {
        const char* name;
        // A factory rather than a ready text, so a row can name three_runs directly or build its
        // own start without affecting other rows.
        std::function<MutableAttributedString()> start;
        std::function<void(MutableAttributedString&)> edit;
        // Runs are separated by | and keys are printed in sorted order: a dictionary written as k,
        // j is expected as j=3,k=1. A run without attributes prints as {}, whereas a text without
        // runs prints as nothing.
        const char* want;
    } rows[] = {
        // Plain text: the attributes of the character before; at 0 of the one after.
        {"plain insert inside a run", three_runs,
         [](auto& s) {
             s.replaceCharactersInRange({4, 0}, "X");
         },
         "aaa{k=1}|bXbb{k=2}|ccc{k=1}"},
        {"plain insert at a run boundary takes the run before", three_runs,
         [](auto& s) {
             // Index 3 is the first b, but the character before it, at index 2, holds A, so the X
             // extends the first run.
             s.replaceCharactersInRange({3, 0}, "X");
         },
         "aaaX{k=1}|bbb{k=2}|ccc{k=1}"},
        {"plain insert at 0 takes the first character's", three_runs,
         [](auto& s) {
             s.replaceCharactersInRange({0, 0}, "X");
         },
         "Xaaa{k=1}|bbb{k=2}|ccc{k=1}"},
        {"plain insert at the end takes the last character's",
         [] {
             return make({{"aaa", A}, {"bbb", B}});
         },
         [](auto& s) {
             s.replaceCharactersInRange({6, 0}, "\n");
         },
         "aaa{k=1}|bbb\n{k=2}"},
        {"plain insert into an empty text has no attributes", [] { return MutableAttributedString(); },
         [](auto& s) {
             s.replaceCharactersInRange({0, 0}, "new");
         },
         "new{}"},
        {"plain replacement takes the first replaced character's", three_runs,
         [](auto& s) {
             // Removes the last b and two of the c's, indices 5 to 7. The character at 5 holds B,
             // so XY joins the remaining bb even though most of what it replaces held A.
             s.replaceCharactersInRange({5, 3}, "XY");
         },
         "aaa{k=1}|bbXY{k=2}|c{k=1}"},
        {"replacing a whole run by plain text", three_runs,
         [](auto& s) {
             // Unlike an insertion at 3, which would take A from the run before, a replacement
             // takes B from the character it removes, even when the whole run goes.
             s.replaceCharactersInRange({3, 3}, "X");
         },
         "aaa{k=1}|X{k=2}|ccc{k=1}"},
        {"deleting a run joins equal neighbours", three_runs,
         [](auto& s) {
             s.deleteCharactersInRange({3, 3});
         },
         "aaaccc{k=1}"},
        {"deleting across runs keeps the ends",
         [] {
             return make({{"aaa", A}, {"bbb", B}, {"ccc", C}});
         },
         [](auto& s) {
             // Removes indices 1 to 7, leaving only the characters at 0 and 8. Both end runs are
             // cut and the middle one vanishes.
             s.deleteCharactersInRange({1, 7});
         },
         "a{k=1}|c{j=3}"},
        {"deleting everything leaves no runs", three_runs,
         [](auto& s) {
             // The expected string is empty, not {}: an empty text must not keep a run of length
             // zero.
             s.deleteCharactersInRange({0, 9});
         },
         ""},
        {"attributed insert at a boundary joins the equal side", three_runs,
         [](auto& s) { s.insertAttributedString(AttributedString("X", B), 3); },
         "aaa{k=1}|Xbbb{k=2}|ccc{k=1}"},
        {"attributed insert inside a run splits it", three_runs,
         [](auto& s) { s.insertAttributedString(AttributedString("X", C), 1); },
         "a{k=1}|X{j=3}|aa{k=1}|bbb{k=2}|ccc{k=1}"},
        {"attributed replacement equal to both sides joins three runs", three_runs,
         [](auto& s) {
             s.replaceCharactersInRange({3, 3}, AttributedString("XY", A));
         },
         "aaaXYccc{k=1}"},
        {"append of itself",
         [] {
             // Source and destination are the same object, so the append must not be confused by
             // the runs it is adding. The text ends with B and begins with A, so nothing joins at
             // the seam and four runs are expected.
             return make({{"ab", A}, {"c", B}});
         },
         [](auto& s) { s.appendAttributedString(s); }, "ab{k=1}|c{k=2}|ab{k=1}|c{k=2}"},
        // Two dictionaries in one edit: as the attributed string of their
        // two runs would do.
        {"two dictionaries inside a run split it", three_runs,
         [](auto& s) {
             // The number after the text is how many leading characters take the first dictionary;
             // the rest take the second. Here X gets C and Y gets A, in place of the middle b.
             s.replaceCharactersInRange({4, 1}, u"XY", 1, C, A);
         },
         "aaa{k=1}|b{k=2}|X{j=3}|Y{k=1}|b{k=2}|ccc{k=1}"},
        {"two dictionaries join the equal neighbour on each side",
         [] {
             return make({{"aaa", A}, {"bbb", B}, {"ccc", C}});
         },
         [](auto& s) {
             // X gets A and joins aaa on its left, Y gets C and joins ccc on its right, so the new
             // text adds no run of its own.
             s.replaceCharactersInRange({3, 3}, u"XY", 1, A, C);
         },
         "aaaX{k=1}|Yccc{j=3}"},
        {"two equal dictionaries make one run", three_runs,
         [](auto& s) {
             s.replaceCharactersInRange({0, 4}, u"XY", 1, C, C);
         },
         "XY{j=3}|bb{k=2}|ccc{k=1}"},
        {"a part without characters makes no run", three_runs,
         [](auto& s) {
             // With a head of 0, C applies to no character and must not leave an empty run between
             // the others. XY takes A and joins both neighbours.
             s.replaceCharactersInRange({3, 3}, u"XY", 0, C, A);
         },
         "aaaXYccc{k=1}"},
        {"a head of every character takes them all", three_runs,
         [](auto& s) {
             s.replaceCharactersInRange({3, 3}, u"XY", 2, B, C);
         },
         "aaa{k=1}|XY{k=2}|ccc{k=1}"},
        {"two dictionaries at the end of the text",
         [] {
             return make({{"aa", A}});
         },
         [](auto& s) {
             // Y has the same dictionary as aa, but X stands between them, so they stay separate
             // runs.
             s.replaceCharactersInRange({2, 0}, u"XY", 1, B, A);
         },
         "aa{k=1}|X{k=2}|Y{k=1}"},
        {"set attributes inside a run splits it in three", three_runs,
         [](auto& s) {
             s.setAttributes(C, {4, 1});
         },
         "aaa{k=1}|b{k=2}|b{j=3}|b{k=2}|ccc{k=1}"},
        {"set attributes replaces every attribute",
         [] {
             return make({{"aaaa", {{"k", 1}, {"j", 3}}}});
         },
         [](auto& s) {
             // The first two characters lose j because setting swaps the whole dictionary; the add
             // rows below keep the keys they do not name.
             s.setAttributes(B, {0, 2});
         },
         "aa{k=2}|aa{j=3,k=1}"},
        {"set attributes equal to the neighbours joins them", three_runs,
         [](auto& s) {
             s.setAttributes(A, {3, 3});
         },
         "aaabbbccc{k=1}"},
        {"add attribute over two runs keeps their others",
         [] {
             return make({{"ab", A}, {"cd", C}});
         },
         [](auto& s) {
             // The range covers the end of one run and the start of the next. Each half gains u on
             // top of its own k or j, so the two dictionaries stay different and four runs result.
             s.addAttribute("u", 5, {1, 2});
         },
         "a{k=1}|b{k=1,u=5}|c{j=3,u=5}|d{j=3}"},
        {"add attribute that makes runs equal joins them", three_runs,
         [](auto& s) {
             s.addAttribute("k", 1, {0, 9});
         },
         "aaabbbccc{k=1}"},
        {"add attributes sets several and removes null ones",
         [] {
             return make({{"ab", {{"k", 1}, {"j", 3}}}});
         },
         [](auto& s) {
             // A null value in the dictionary means removal: the first character gains u and loses
             // j, while k, which is not named, stays.
             s.addAttributes({{"u", 5}, {"j", Value()}}, {0, 1});
         },
         "a{k=1,u=5}|b{j=3,k=1}"},
        {"remove attribute joins what it made equal",
         [] {
             return make({{"ab", A}, {"cd", {{"k", 1}, {"j", 3}}}});
         },
         [](auto& s) {
             // The range also covers ab, which has no j. That part is left as it was, and the rest
             // becomes equal to it.
             s.removeAttribute("j", {0, 4});
         },
         "abcd{k=1}"},
        {"remove of an absent attribute changes nothing", three_runs,
         [](auto& s) {
             // The range starts and ends inside runs, at 2 and 6. Any split made at those points
             // must be undone, since the dictionaries on both sides remain equal.
             s.removeAttribute("zz", {2, 5});
         },
         "aaa{k=1}|bbb{k=2}|ccc{k=1}"},
        // Dictionaries are compared by value, not by identity.
        {"equal dictionaries made apart coalesce",
         [] {
             // The nested maps hold 1 and 1.0, which compare equal. The edit does nothing, so the
             // join has to happen while the text is being built.
             return make({{"ab", {{"d", ValueMap{{"x", 1}}}}}, {"cd", {{"d", ValueMap{{"x", 1.0}}}}}});
         },
         [](auto&) {}, "abcd{d={x = 1}}"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        MutableAttributedString s = r.start();
        r.edit(s);
        EXPECT_EQ(runs(s), QString::fromUtf8(r.want));
    }
}

// Copies of a text and runs that held one dictionary before a change share
// one dictionary after it; texts and runs that differ stay apart.
TEST(AttributedStringTest, RunsThatSharedADictionaryShareItsChangedOne) {
    // Five runs of three characters, A and B alternating, so equal dictionaries recur without ever
    // being adjacent.
    MutableAttributedString s = make({{"aaa", A}, {"bbb", B}, {"ccc", A}, {"ddd", B}, {"eee", A}});
    const MutableAttributedString copy = s;
    // isSharedWith asks whether two dictionaries use the same storage, which is stricter than
    // equality. Copying a text must not duplicate its dictionaries.
    EXPECT_TRUE(copy.attributesAtIndex(0).isSharedWith(s.attributesAtIndex(0)));

    using Change = std::function<void(MutableAttributedString&, Range)>;
    const std::pair<const char*, Change> changes[] = {
        {"add", [](MutableAttributedString& t, Range r) { t.addAttribute("bold", true, r); }},
        {"add several",
         [](MutableAttributedString& t, Range r) {
             t.addAttributes({{"x", 1}, {"y", 2}}, r);
         }},
        {"remove", [](MutableAttributedString& t, Range r) { t.removeAttribute("k", r); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        MutableAttributedString t = s;
        // Covers indices 1 to 13 of 15. The first and last characters stay outside, so both outer
        // runs are split and must keep A at 0 and 14, as checked below.
        change(t, {1, 13});
        // The runs that held A (at 1, 7 and 12) hold one dictionary; B's
        // (at 4 and 10) another, unless the change made them equal.
        EXPECT_TRUE(t.attributesAtIndex(1).isSharedWith(t.attributesAtIndex(7)));
        EXPECT_TRUE(t.attributesAtIndex(1).isSharedWith(t.attributesAtIndex(12)));
        EXPECT_TRUE(t.attributesAtIndex(4).isSharedWith(t.attributesAtIndex(10)));
        EXPECT_EQ(t.attributesAtIndex(0), A);
        EXPECT_EQ(t.attributesAtIndex(14), A);
        // The same change made one character at a time must give an equal text, so handling shared
        // dictionaries together may save work but not alter the result.
        MutableAttributedString expected = s;
        for (Index i = 1; i < 14; ++i)
            change(expected, {i, 1});
        EXPECT_EQ(t, expected);
    }
    // A change of one run leaves the copy and the other runs as they were.
    s.addAttribute("bold", true, {0, 3});
    EXPECT_EQ(copy.attributesAtIndex(0), A);
    EXPECT_EQ(s.attributesAtIndex(6), A);
}

// Here the UUID strings are the keys and "uuid" is the value, so the two dictionaries differ in
// which keys they hold.
TEST(AttributedStringTest, UuidKeysKeepNeighbouringHeadingsApart) {
    // Two headings with the same heading dictionary: only their uuid entries
    // differ, and that is enough to keep them two runs.
    const ValueMap heading{{"outline_type", 10}, {"title", "Title"}};
    MutableAttributedString s;
    s.appendAttributedString(AttributedString("One", {{"custom_heading", heading}, {"UUID-1", "uuid"}}));
    s.appendAttributedString(AttributedString("Two", {{"custom_heading", heading}, {"UUID-2", "uuid"}}));
    ASSERT_EQ(s.run_count(), 2u);

    Range longest;
    // The longest range follows one key's value across runs, so it passes the boundary at 3. The
    // attribute call further down reports only the run, because its dictionary differs from its
    // neighbour's.
    s.attribute_longestEffectiveRange("custom_heading", 1, &longest, {0, s.length()});
    EXPECT_EQ(longest, Range(0, 6)); // the value itself is the same over both
    Range effective;
    s.attribute("UUID-2", 4, &effective);
    EXPECT_EQ(effective, Range(3, 3));
}

// A plain effective range stops at the run's edge, even if the value asked for continues beyond
// it. The longest form goes on over runs with an equal value, or an equal whole dictionary, and is
// then cut to the limit.
TEST(AttributedStringTest, EffectiveAndLongestEffectiveRanges) {
    // k: 1 1 1 1 | 1 1 | 2 2 ; j set on the middle run only.
    const auto s = make({{"aaaa", A}, {"bb", {{"k", 1}, {"j", 3}}}, {"cc", B}});
    Range r;
    EXPECT_EQ(s.attribute("k", 5, &r), Value(1));
    EXPECT_EQ(r, Range(4, 2));
    s.attribute_longestEffectiveRange("k", 5, &r, {0, 8});
    EXPECT_EQ(r, Range(0, 6));
    // The limit covers indices 2 to 4, so the index asked for, 5, lies just past it. The answer is
    // still the part of {0, 6} inside the limit.
    s.attribute_longestEffectiveRange("k", 5, &r, {2, 3});
    EXPECT_EQ(r, Range(2, 3)); // cut to the limit
    EXPECT_TRUE(s.attribute_longestEffectiveRange("j", 0, &r, {0, 8}).is_null());
    EXPECT_EQ(r, Range(0, 4)); // absence is a value too

    EXPECT_EQ(s.attributesAtIndex(6, &r), B);
    EXPECT_EQ(r, Range(6, 2));
    // Whole dictionaries are compared here, so the j in the middle run ends the range at 4
    // although k is still 1. The limit cuts off index 0, leaving {1, 3}.
    s.attributesAtIndex_longestEffectiveRange(1, &r, {1, 5});
    EXPECT_EQ(r, Range(1, 3));

    // Past the end: nothing, and the not-found range.
    EXPECT_TRUE(s.attributesAtIndex(8, &r).isEmpty());
    // The range passed in still held the previous answer, so a failed lookup must overwrite it
    // rather than leave it alone.
    EXPECT_FALSE(r.found());
    EXPECT_TRUE(s.attribute("k", -1, &r).is_null());
}

// The text is ten characters in four runs, the last without attributes. Stretches lacking the key
// are visited too, with a null value.
TEST(AttributedStringTest, EnumerationPerRunOrByLongestRange) {
    const auto s = make({{"aaaa", A}, {"bb", {{"k", 1}, {"j", 3}}}, {"cc", B}, {"dd", None}});
    using Visit = std::pair<QString, Range>;
    // Records each visit in call order, so the comparisons below check direction as well as
    // ranges. Values are kept as their descriptions, which lets a null one be compared like the
    // rest.
    auto collect = [&](unsigned options, Range range) {
        std::vector<Visit> out;
        s.enumerateAttribute("k", range, options, [&](const Value& v, Range r, bool&) {
            out.push_back({v.description(), r});
        });
        return out;
    };
    // The options are bits that can be combined with |. Passing 0 means forward, with equal
    // neighbouring values merged into one visit.
    const unsigned per_run = plat::AttributedStringEnumerationLongestEffectiveRangeNotRequired;
    const unsigned reverse = plat::AttributedStringEnumerationReverse;

    EXPECT_EQ(collect(0, {1, 8}),
              (std::vector<Visit>{{"1", {1, 5}}, {"2", {6, 2}}, {Value().description(), {8, 1}}}));
    // The stretch with k=1 is now visited twice, split at 4 where j begins, although the value is
    // the same on both sides.
    EXPECT_EQ(
        collect(per_run, {1, 8}),
        (std::vector<Visit>{{"1", {1, 3}}, {"1", {4, 2}}, {"2", {6, 2}}, {Value().description(), {8, 1}}}));
    EXPECT_EQ(collect(reverse, {0, 10}),
              (std::vector<Visit>{{Value().description(), {8, 2}}, {"2", {6, 2}}, {"1", {0, 6}}}));
    // Covers only indices 3 and 4, one character from each of two runs. Each run is cut to the
    // range and the later one comes first.
    EXPECT_EQ(collect(per_run | reverse, {3, 2}), (std::vector<Visit>{{"1", {4, 1}}, {"1", {3, 1}}}));
    EXPECT_TRUE(collect(0, {10, 5}).empty()); // cut to the text: nothing left

    int calls = 0;
    s.enumerateAttributesInRange({0, 10}, 0, [&](const AttributeDictionary&, Range, bool& stop) {
        ++calls;
        // Without the stop there would be four calls, one for each run. Setting it in the second
        // call must prevent the third.
        stop = calls == 2;
    });
    EXPECT_EQ(calls, 2);
}

// A visitor may edit the text being walked, so positions worked out before the call can be stale
// after it. Both directions are checked, since each has to recover its place differently.
TEST(AttributedStringTest, VisitorsMayChangeTheRangeTheyAreHanded) {
    // Forward: each run replaced by text of another length; the walk goes on
    // after the replacement.
    auto s = make({{"aa", A}, {"bbb", B}, {"c", A}});
    std::vector<Range> seen;
    s.enumerateAttribute(
        "k", {0, s.length()}, plat::AttributedStringEnumerationLongestEffectiveRangeNotRequired,
        [&](const Value& v, Range r, bool&) {
            // Ranges are recorded as the text stands at that moment. Replacing bbb by 2! shortens
            // the text by one, so the last run, first at 5, is visited at {4, 1}.
            seen.push_back(r);
            s.replaceCharactersInRange(r, AttributedString(v.description() + "!", {{"seen", v}}));
        });
    EXPECT_EQ(seen, (std::vector<Range>{{0, 2}, {2, 3}, {4, 1}}));
    EXPECT_EQ(runs(s), "1!{seen=1}|2!{seen=2}|1!{seen=1}");

    // Backward: deleting a run joins its neighbours into one run, which the
    // walk still visits only up to where it had got.
    s = make({{"aa", A}, {"bbb", B}, {"c", A}});
    seen.clear();
    s.enumerateAttributesInRange({0, s.length()}, plat::AttributedStringEnumerationReverse,
                                 [&](const AttributeDictionary& a, Range r, bool&) {
                                     seen.push_back(r);
                                     // Deleting bbb turns the text into aac, a single run of
                                     // three. The walk had already got back to index 2, so it next
                                     // reports {0, 2} and does not visit the c again.
                                     if (a == B)
                                         s.deleteCharactersInRange(r);
                                 });
    EXPECT_EQ(seen, (std::vector<Range>{{5, 1}, {2, 3}, {0, 2}}));
    EXPECT_EQ(runs(s), "aac{k=1}");
}

TEST(AttributedStringTest, SubstringAndEquality) {
    const auto s = three_runs();
    // Covers indices 2 to 6, cutting both outer runs to one character and keeping the middle run
    // whole.
    const AttributedString sub = s.attributedSubstringFromRange({2, 5});
    EXPECT_EQ(runs(sub), "a{k=1}|bbb{k=2}|c{k=1}");
    EXPECT_EQ(s.attributedSubstringFromRange({0, 9}), s);
    // A start equal to the length is valid when nothing is taken, and gives a text equal to a new
    // empty one.
    EXPECT_EQ(s.attributedSubstringFromRange({9, 0}), AttributedString());

    // Equal texts are equal whatever edits made them.
    MutableAttributedString t("aaabbbccc", A);
    // This text starts as one run and is split afterwards, whereas three_runs is built from three
    // pieces.
    t.setAttributes(B, {3, 3});
    EXPECT_EQ(t, s);
    // The characters still match, and only the last one's attribute differs. The comparison after
    // it does the reverse: equal attributes, different characters.
    t.addAttribute("k", 3, {8, 1});
    EXPECT_NE(t, s);
    EXPECT_NE(AttributedString("aaabbbccX", A), AttributedString("aaabbbccc", A));
    // Numbers compare by value: 1 and 1.0 are the same attribute value.
    EXPECT_EQ(AttributedString("x", {{"k", 1}}), AttributedString("x", {{"k", 1.0}}));
}

TEST(AttributedStringTest, AttachmentStringIsOneCharacterCarryingIt) {
    auto attachment = std::make_shared<plat::TextAttachment>();
    const auto s = AttributedString::attributedStringWithAttachment(attachment, A);
    // Asserted rather than expected, because the lines below read the character at index 0.
    ASSERT_EQ(s.length(), 1);
    EXPECT_EQ(s.string().at(0), QChar(plat::AttachmentCharacter));
    EXPECT_EQ(s.attribute(plat::AttributeKey::Attachment, 0).to_object(), attachment);
    // The dictionary passed in is kept alongside the attachment entry, not replaced by it.
    EXPECT_EQ(s.attribute("k", 0), Value(1));

    // Two attachments side by side stay two runs: attachments are equal only
    // to themselves.
    MutableAttributedString two(s);
    // Both strings have the same character and the same A, so only the separate attachment objects
    // can keep the runs from joining.
    two.appendAttributedString(
        AttributedString::attributedStringWithAttachment(std::make_shared<plat::TextAttachment>(), A));
    EXPECT_EQ(two.run_count(), 2u);
}

// Moving characters between two texts: what each holds afterwards, table
// rows for the ends, the empty moves and the joins.
TEST(AttributedStringTest, MovesBetweenTextsKeepRunsAndCoalesceAtTheJoin) {
    // Every row starts with xy holding C as the destination and three_runs as the source. Both
    // texts are checked afterwards, since a move must take from one exactly what it gives to the
    // other.
    struct Row {
        const char* name;
        std::function<void(MutableAttributedString& to, MutableAttributedString& from)> move;
        const char* want_to;
        const char* want_from;
    } rows[] = {
        {"an empty head moves nothing", [](auto& to, auto& from) { to.appendTakingHeadOf(from, 0); },
         "xy{j=3}", "aaa{k=1}|bbb{k=2}|ccc{k=1}"},
        {"the tail at the end is empty",
         [](auto& to, auto& from) {
             MutableAttributedString tail = from.takeTailFromIndex(from.length());
             EXPECT_EQ(tail.length(), 0);
             EXPECT_EQ(tail.run_count(), 0u);
             // Appending an empty head from an empty text must not add a run to the destination.
             to.appendTakingHeadOf(tail, 0);
         },
         "xy{j=3}", "aaa{k=1}|bbb{k=2}|ccc{k=1}"},
        {"a head that splits a run", [](auto& to, auto& from) { to.appendTakingHeadOf(from, 4); },
         "xy{j=3}|aaa{k=1}|b{k=2}", "bb{k=2}|ccc{k=1}"},
        {"a head ending at a run's end", [](auto& to, auto& from) { to.appendTakingHeadOf(from, 6); },
         "xy{j=3}|aaa{k=1}|bbb{k=2}", "ccc{k=1}"},
        {"the whole text as head", [](auto& to, auto& from) { to.appendTakingHeadOf(from, from.length()); },
         "xy{j=3}|aaa{k=1}|bbb{k=2}|ccc{k=1}", ""},
        {"the head joins an equal last run",
         [](auto& to, auto& from) {
             // The destination is first given A so that its last run equals the source's first.
             // Two of the a's then join xy instead of starting a new run.
             to.setAttributes(A, {0, to.length()});
             to.appendTakingHeadOf(from, 2);
         },
         "xyaa{k=1}", "a{k=1}|bbb{k=2}|ccc{k=1}"},
        {"a tail that splits a run, its head then moved back",
         [](auto& to, auto& from) {
             MutableAttributedString tail = from.takeTailFromIndex(4);
             EXPECT_EQ(runs(tail), "bb{k=2}|ccc{k=1}");
             // Taking the tail at 4 split bbb into b and bb. Moving two characters back must
             // restore one run of three, leaving only ccc in the tail.
             from.appendTakingHeadOf(tail, 2);
             to.appendTakingHeadOf(tail, tail.length());
         },
         "xy{j=3}|ccc{k=1}", "aaa{k=1}|bbb{k=2}"},
        {"the whole text as tail, into an empty text and back",
         [](auto& to, auto& from) {
             MutableAttributedString tail = from.takeTailFromIndex(0);
             EXPECT_EQ(from.length(), 0);
             EXPECT_EQ(from.run_count(), 0u);
             // The source is empty by now, so this append has no last run to compare with and must
             // still bring back all three.
             from.appendTakingHeadOf(tail, tail.length());
             EXPECT_EQ(tail.length(), 0);
             to.deleteCharactersInRange({0, to.length()});
         },
         "", "aaa{k=1}|bbb{k=2}|ccc{k=1}"},
        // A tail of more runs than stay takes the text's table, and the
        // runs that stay move: with the table's gap at its end (where
        // appending leaves it), in its middle, and into a tail's room.
        {"a tail of most runs, the table's gap at its end",
         [](auto& to, auto& from) {
             from.appendString(u"dd", C);
             from.appendString(u"ee", B);
             // Index 1 splits aaa, so one run stays and five leave.
             MutableAttributedString tail = from.takeTailFromIndex(1);
             EXPECT_EQ(runs(tail), "aa{k=1}|bbb{k=2}|ccc{k=1}|dd{j=3}|ee{k=2}");
             EXPECT_EQ(runs(from), "a{k=1}");
             // Edits the tail after the move, to show that it is a working text of its own. X
             // lands after the second b and takes its attributes.
             tail.replaceCharactersInRange({4, 0}, QStringLiteral("X"));
             to.appendTakingHeadOf(tail, 3);
             from.appendTakingHeadOf(tail, tail.length());
         },
         "xy{j=3}|aa{k=1}|b{k=2}", "a{k=1}|bXb{k=2}|ccc{k=1}|dd{j=3}|ee{k=2}"},
        {"a tail of most runs, the table's gap in its middle",
         [](auto& to, auto& from) {
             from.appendString(u"dd", C);
             // Changing the middle b splits its run in three, so the last change to the runs lies
             // in the middle of the text rather than at its end.
             from.setAttributes(C, {4, 1});
             MutableAttributedString tail = from.takeTailFromIndex(3);
             EXPECT_EQ(runs(tail), "b{k=2}|b{j=3}|b{k=2}|ccc{k=1}|dd{j=3}");
             EXPECT_EQ(runs(from), "aaa{k=1}");
             // Removes the b that holds C, so the two on either side of it become neighbours and
             // join into bb.
             tail.deleteCharactersInRange({1, 1});
             from.appendTakingHeadOf(tail, tail.length());
             (void)to;
         },
         "xy{j=3}", "aaa{k=1}|bb{k=2}|ccc{k=1}|dd{j=3}"},
        {"tails into the room a tail left, taking the table and not",
         [](auto& to, auto& from) {
             MutableAttributedString spare;
             from.appendString(u"dd", C);
             // Four runs leave and one stays, so this move falls under the table-taking case. The
             // tail goes into an existing text instead of a returned one.
             from.moveTailFromIndex(2, spare);
             EXPECT_EQ(runs(spare), "a{k=1}|bbb{k=2}|ccc{k=1}|dd{j=3}");
             from.appendTakingHeadOf(spare, spare.length());
             // The text is whole again, with eleven characters. This time three runs stay and two
             // leave, so the tail is the smaller part, and it goes into the text emptied just
             // before.
             from.moveTailFromIndex(7, spare);
             EXPECT_EQ(runs(spare), "cc{k=1}|dd{j=3}");
             to.appendTakingHeadOf(spare, spare.length());
             EXPECT_EQ(spare.run_count(), 0u);
         },
         "xy{j=3}|cc{k=1}|dd{j=3}", "aaa{k=1}|bbb{k=2}|c{k=1}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both texts are built inside the loop because each row's move changes them.
        MutableAttributedString to = make({{"xy", C}});
        MutableAttributedString from = three_runs();
        row.move(to, from);
        EXPECT_EQ(runs(to), row.want_to);
        EXPECT_EQ(runs(from), row.want_from);
    }
}

// A text storage reports the moves like any edit: inside one batch, a tail
// taken out and put back is one edit over the text put back, the length
// unchanged.
TEST(AttributedStringTest, TextStorageReportsMovesAsEdits) {
    plat::TextStorage storage(QStringLiteral("hello world"), A);
    storage.beginEditing();
    // Takes "world" out of the storage. The batch is still open, so the checks that follow read
    // the pending edit before endEditing closes it.
    MutableAttributedString tail = storage.takeTailFromIndex(6);
    EXPECT_EQ(storage.string(), QStringLiteral("hello "));
    EXPECT_EQ(storage.changeInLength(), -5);
    // Changes only the detached tail. The storage learns of the new characters when they are
    // appended, and the new word keeps A because it takes the attributes of what it replaces.
    tail.replaceCharactersInRange({0, 5}, QStringLiteral("there"));
    storage.appendTakingHeadOf(tail, tail.length());
    EXPECT_EQ(storage.editedRange(), (Range{6, 5}));
    // The five characters taken out and the five put back cancel: -5 + 5 = 0. The edited range
    // still covers them, so a zero change in length does not mean that nothing was edited.
    EXPECT_EQ(storage.changeInLength(), 0);
    EXPECT_TRUE(storage.editedMask() & plat::TextStorageEditedCharacters);
    storage.endEditing();
    EXPECT_EQ(runs(storage), "hello there{k=1}");
    // Closing the batch clears the mask, so it has to be read before endEditing, as above.
    EXPECT_EQ(storage.editedMask(), 0u);
}

// List lines on the headless text view: pasting into a list, repairs after
// an edit, converting one kind of list into another and renumbering.

#include "Orvane/Core/Formatting/KLPListHelper.h"
#include "Orvane/Core/Formatting/KLPListTabHelper.h"
#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "tests/Orvane/Core/Formatting/FormattingFixture.h"
#include "tests/Orvane/Support/MarkdownCorpus.h"

#include <gtest/gtest.h>

#include <functional>

using namespace formatting_test;

namespace {

AttributedString symbol_line(const std::shared_ptr<KLPListSymbolTextAttachment>& symbol,
                             const QString& text) {
    plat::MutableAttributedString line(AttributedString::attributedStringWithAttachment(symbol));
    line.appendAttributedString(AttributedString("\t" + text, body()));
    return AttributedString(line);
}

class ListLines : public FormattingCommands {
protected:
    // The whole text made a list of the type, with no undo step left.
    void make_list(const QString& plain, unsigned list_type) {
        set_text(plain);
        command([&] { KLPListTabHelper::util_list_tab_create(*view, list_type, {0, storage()->length()}); });
        view->undo->removeAllActions();
    }
    unsigned list_type_at(plat::Index i) const {
        const auto style = KLPListTabHelper::util_get_list_tab(*storage(), i);
        return style ? style->list_type() : 0;
    }
    // The line of `i` carries "custom_list" from its first to its last
    // character, line break included.
    bool list_attributes_cover_line(plat::Index i) const {
        Range effective;
        const Range line = plat::line_range(text(), {i, 0});
        return KLPListTabHelper::util_get_custom_list_tab(*storage(), i, &effective) &&
               plat::range_intersection(effective, line) == line;
    }
    template <class T> std::shared_ptr<T> attachment_at(plat::Index i) const {
        return storage()->attribute(plat::AttributeKey::Attachment, i).to_object_as<T>();
    }
};

// MARK: Paste

TEST_F(ListLines, PastedLinesBelowACheckboxListBecomeUncheckedCheckboxes) {
    make_list(QStringLiteral("a\n"), KLPListTypeCheckbox);
    ASSERT_EQ(text(), kSymbol + "\ta\n");
    // Pasted: a plain line, a bulleted line, a plain line.
    plat::MutableAttributedString pasted(AttributedString(QStringLiteral("p1\n"), body()));
    pasted.appendAttributedString(
        symbol_line(std::make_shared<KLPDashTextAttachment>(), QStringLiteral("q\n")));
    pasted.appendAttributedString(AttributedString(QStringLiteral("p2\n"), body()));
    storage()->insertAttributedString(pasted, 4);
    view->pasting = true;
    KLPListTabHelper::util_list_tab_paste(*view, {4, pasted.length()});

    EXPECT_EQ(text(), kSymbol + "\ta\n" + kSymbol + "\tp1\n" + kSymbol + "\tq\n" + kSymbol + "\tp2\n");
    for (const plat::Index line : {4, 13}) {
        const auto checkbox = attachment_at<KLPCheckboxTextAttachment>(line);
        ASSERT_TRUE(checkbox) << line;
        EXPECT_FALSE(checkbox->check_status());
        EXPECT_EQ(list_type_at(line + 2), unsigned(KLPListTypeCheckbox)) << line;
        EXPECT_TRUE(list_attributes_cover_line(line)) << line;
    }
    EXPECT_TRUE(attachment_at<KLPDashTextAttachment>(9)) << "a line with a symbol keeps it";
    EXPECT_FALSE(view->undo->canUndo()) << "a paste's repair registers no undo of its own";
}

TEST_F(ListLines, PasteRepairOnlyWhilePastingAtALineStartNextToAList) {
    struct Row {
        const char* name;
        QString text; // made a checkbox list when `list`
        bool list;
        plat::Index at; // where "p\n" is pasted
        bool pasting;
    };
    const Row rows[] = {
        {"not pasting", QStringLiteral("a\n"), true, 4, false},
        {"pasted in the middle of a line", QStringLiteral("a\nxy\n"), true, 5, true},
        {"no list line around", QStringLiteral("plain\n\nafter\n"), false, 7, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.list)
            make_list(row.text, KLPListTypeCheckbox);
        else
            set_text(row.text);
        storage()->insertAttributedString(AttributedString(QStringLiteral("p\n"), body()), row.at);
        const AttributedString before = *storage();
        view->pasting = row.pasting;
        KLPListTabHelper::util_list_tab_paste(*view, {row.at, 2});
        EXPECT_EQ(AttributedString(*storage()), before);
    }
}

TEST_F(ListLines, AddKeepsSymbolLinesAndNumbersTheOthersByTheirPlace) {
    plat::MutableAttributedString lines(AttributedString(QStringLiteral("one\n"), body()));
    lines.appendAttributedString(
        symbol_line(std::make_shared<KLPDashTextAttachment>(), QStringLiteral("two\n")));
    lines.appendAttributedString(AttributedString(QStringLiteral("three"), body()));
    set_text(AttributedString(lines));
    KLPListTabHelper::util_list_tab_add(*view, KLPListTypeOrdered, {0, storage()->length() + 10});

    EXPECT_EQ(text(), kSymbol + "\tone\n" + kSymbol + "\ttwo\n" + kSymbol + "\tthree");
    EXPECT_EQ(number_at(0)->number(), 1);
    EXPECT_TRUE(attachment_at<KLPDashTextAttachment>(6));
    EXPECT_EQ(number_at(12)->number(), 3) << "the count of lines, symbol lines included";
    EXPECT_EQ(view->selection, (Range{0, 0})) << "no cursor move";
}

// MARK: Verify

struct Repair {
    const char* name;
    QString plain;
    unsigned list_type; // the whole text made a list of this type first; 0 for none
    Range edit;         // replaced by `insert`
    std::function<AttributedString()> insert;
    QString expected;
    unsigned expected_type; // of the first line afterwards
};

TEST_F(ListLines, VerifyRepairsBrokenListLines) {
    const auto nothing = [] { return AttributedString(); };
    const Repair rows[] = {
        {"line break between two list lines deleted: the second symbol and its tab go",
         QStringLiteral("a\nb\n"),
         KLPListTypeUnordered,
         {3, 1},
         nothing,
         kSymbol + "\tab\n",
         KLPListTypeUnordered},
        {"tab after the symbol deleted: the symbol and the list formatting go",
         QStringLiteral("a\nb\n"),
         KLPListTypeUnordered,
         {1, 1},
         nothing,
         "a\n" + kSymbol + "\tb\n",
         0},
        {"tab at the start of a quote line deleted: the line joins the quote line above",
         QStringLiteral("x\ny\n"),
         KLPListTypeQuote,
         {3, 1},
         nothing,
         "\txy\n",
         KLPListTypeQuote},
        {"plain text typed into a numbered line takes the list attributes",
         QStringLiteral("ab\n"),
         KLPListTypeOrdered,
         {3, 0},
         [] { return AttributedString(QStringLiteral("zz"), body()); },
         kSymbol + "\tazzb\n",
         KLPListTypeOrdered},
        {"a symbol inside a plain line is dropped with its tab",
         QStringLiteral("plain\n"),
         0,
         {2, 0},
         [] { return symbol_line(std::make_shared<KLPDashTextAttachment>(), QString()); },
         QStringLiteral("plain\n"),
         0},
    };
    for (const Repair& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.list_type)
            make_list(row.plain, row.list_type);
        else
            set_text(row.plain);
        const AttributedString inserted = row.insert();
        storage()->replaceCharactersInRange(row.edit, inserted);
        KLPListTabHelper::util_list_tab_verify(*view, {row.edit.location, inserted.length()},
                                               inserted.length() - row.edit.length);

        EXPECT_EQ(text(), row.expected);
        EXPECT_EQ(list_type_at(0), row.expected_type);
        if (row.expected_type != 0) {
            EXPECT_TRUE(list_attributes_cover_line(0));
        } else {
            EXPECT_FALSE(KLPListTabHelper::util_get_custom_list_tab(*storage(), 0));
        }
        if (row.expected_type >= KLPListTypeUnordered && row.expected_type <= KLPListTypeCheckbox) {
            EXPECT_TRUE(KLPListTabHelper::util_check_start_with_list_symbol(*storage()))
                << "the line keeps its own symbol";
        }
    }
}

TEST_F(ListLines, VerifyLeavesLinesAloneWhileUndoingOrInsertingANewLine) {
    make_list(QStringLiteral("a\nb\n"), KLPListTypeUnordered);
    storage()->deleteCharactersInRange({3, 1});
    const AttributedString joined = *storage();
    view->inserting_new_line = true;
    KLPListTabHelper::util_list_tab_verify(*view, {3, 0}, -1);
    EXPECT_EQ(AttributedString(*storage()), joined);
}

// MARK: Converting and renumbering

TEST_F(ListLines, NumberedCommandOnOneBulletedLineConvertsTheWholeRun) {
    make_list(QStringLiteral("a\nb\nc\n"), KLPListTypeUnordered);
    storage()->appendAttributedString(AttributedString(QStringLiteral("plain\n"), body()));
    ASSERT_EQ(text(), kSymbol + "\ta\n" + kSymbol + "\tb\n" + kSymbol + "\tc\nplain\n");
    view->selection = {6, 0}; // in "b"
    command([&] { KLPListHelper::util_create_list(*view, KLPActionType::ordered_list); });

    EXPECT_EQ(text(), kSymbol + "\ta\n" + kSymbol + "\tb\n" + kSymbol + "\tc\nplain\n");
    EXPECT_EQ(numbers(), (QList<std::int64_t>{1, 2, 3}));
    for (const plat::Index line : {0, 4, 8})
        EXPECT_EQ(list_type_at(line), unsigned(KLPListTypeOrdered)) << line;
    EXPECT_EQ(list_type_at(12), 0u) << "the run ends at the first line without a bullet";
    expect_undo_restores();
}

TEST_F(ListLines, RenumberingDrawsTheRunAgainAndWaitsForListWork) {
    make_list(QStringLiteral("a\nb\nc\n"), KLPListTypeOrdered);
    storage()->deleteCharactersInRange({4, 4}); // the line "b"
    ASSERT_EQ(numbers(), (QList<std::int64_t>{1, 3}));

    view->redrawn.clear();
    controller->setIs_working_on_list_tab(true);
    KLPListTabHelper::util_manage_ordered_list(*view, {4, 0});
    controller->setIs_working_on_list_tab(false);
    view->inserting_new_line = true;
    KLPListTabHelper::util_manage_ordered_list(*view, {4, 0});
    view->inserting_new_line = false;
    EXPECT_EQ(numbers(), (QList<std::int64_t>{1, 3}));
    EXPECT_TRUE(view->redrawn.empty());

    KLPListTabHelper::util_manage_ordered_list(*view, {4, 0});
    EXPECT_EQ(numbers(), (QList<std::int64_t>{1, 2}));
    EXPECT_EQ(view->redrawn, (std::vector<Range>{{0, 8}})) << "the whole run, where the numbers are drawn";
    EXPECT_FALSE(view->undo->canUndo()) << "renumbering registers no undo";
}

// Renumbering runs after every key: where no number changes (a run already
// numbered, lines of no list) it draws nothing again.
TEST_F(ListLines, RenumberingThatChangesNoNumberDrawsNothing) {
    make_list(QStringLiteral("a\nb\nc\n"), KLPListTypeOrdered);
    ASSERT_EQ(numbers(), (QList<std::int64_t>{1, 2, 3}));
    view->redrawn.clear();
    KLPListTabHelper::util_manage_ordered_list(*view, {4, 0});
    EXPECT_EQ(numbers(), (QList<std::int64_t>{1, 2, 3}));
    EXPECT_TRUE(view->redrawn.empty()) << "a run numbered right";

    set_text(QStringLiteral("one\ntwo\nthree\nfour\n"));
    view->redrawn.clear();
    KLPListTabHelper::util_manage_ordered_list(*view, {0, storage()->length()});
    EXPECT_TRUE(view->redrawn.empty()) << "plain lines";
}

// MARK: Cleaning

// A line cleaned of its list and quote attributes the plain way, one key
// after another: what the cleaning in one edit must give.
plat::MutableAttributedString cleaned_key_by_key(const AttributedString& text, Range range) {
    plat::MutableAttributedString cleaned(text);
    for (const QString& key : KLPTextAttributes::list_clean_keys())
        cleaned.removeAttribute(key, range);
    return cleaned;
}

// Over formatted documents with lists, quotes, code and tables, every line
// (whole, and a range cutting runs at both ends) and whole texts are cleaned
// to the same characters and attributes as by taking each key away alone, and
// lines copied out clean are what cleaning a copy of them gives.
TEST(ListLineCleaning, MatchesTakingEachKeyAwayAndCleaningACopy) {
    markdown_corpus::Corpus corpus(5454);
    int list_lines = 0;
    int cleaned_runs = 0;
    for (int n = 0; n < 80; ++n) {
        const plat::MutableAttributedString text =
            KLPMarkdownParserUtilities::attributed_string_integrated_assets(corpus.document().markdown,
                                                                            nullptr, body());
        const QString& s = text.string();
        std::vector<Range> lines{{0, text.length()}};
        for (plat::Index start = 0; start < s.size();) {
            const plat::Index found = s.indexOf(u'\n', start);
            const plat::Index end = found < 0 ? s.size() : found + 1;
            lines.push_back({start, end - start});
            start = end;
        }
        // One cleaner over every line of the text, its dictionaries shared.
        KLPListTabHelper::CleanListLines lines_cleaner;
        plat::MutableAttributedString all_lines;
        plat::MutableAttributedString all_expected;
        for (const Range line_range : lines) {
            const AttributedString line = text.attributedSubstringFromRange(line_range);
            if (line.length() > 0 && !line.attribute(KLPAttributeKey::custom_list, 0).is_null())
                ++list_lines;
            std::vector<Range> ranges{{0, line.length()}};
            if (line.length() > 2)
                ranges.push_back({1, line.length() - 2});
            for (const Range range : ranges) {
                SCOPED_TRACE("document " + std::to_string(n) + ": " + line.string().toStdString());
                plat::MutableAttributedString cleaned(line);
                KLPListTabHelper::util_list_tab_clean_attributes(cleaned, range);
                const plat::MutableAttributedString expected = cleaned_key_by_key(line, range);
                EXPECT_TRUE(cleaned.isEqualToAttributedString(expected));
                if (!cleaned.isEqualToAttributedString(line))
                    ++cleaned_runs;
            }
            // Copying lines out clean gives what cleaning a copy does.
            plat::MutableAttributedString expected(line);
            KLPListTabHelper::util_clean_list_line(expected);
            plat::MutableAttributedString copied(QStringLiteral("before"), body());
            KLPListTabHelper::CleanListLines{}.append(text, line_range, copied);
            EXPECT_TRUE(copied.attributedSubstringFromRange({6, copied.length() - 6})
                            .isEqualToAttributedString(expected))
                << line.string().toStdString();
            lines_cleaner.append(text, line_range, all_lines);
            all_expected.appendAttributedString(expected);
        }
        EXPECT_TRUE(all_lines.isEqualToAttributedString(all_expected)) << "document " << n;
    }
    EXPECT_GT(list_lines, 40) << "the documents must hold list lines";
    EXPECT_GT(cleaned_runs, 100) << "the cleaning must have had something to take away";
}

// Symbols side by side, a symbol without its tab, one at the end, a tab
// that follows no symbol: each is copied out as cleaning a copy leaves it.
TEST(ListLineCleaning, CopiedLinesLoseSymbolsAndTheTabRightAfterThem) {
    plat::ValueMap listed = body();
    listed.insert(KLPAttributeKey::custom_list, plat::Value(true));
    const auto symbol = [&] {
        plat::MutableAttributedString one(AttributedString::attributedStringWithAttachment(
            std::make_shared<KLPListSymbolTextAttachment>(), listed));
        return AttributedString(one);
    };
    // "S" is a symbol, the other characters are text with the list keys.
    for (const QString& shape :
         {QStringLiteral("S\tone"), QStringLiteral("SS\t\ttwo"), QStringLiteral("Sthree"),
          QStringLiteral("\tfour S"), QStringLiteral("five\tS\t"), QStringLiteral("S")}) {
        plat::MutableAttributedString line;
        for (const QChar c : shape) {
            if (c == u'S')
                line.appendAttributedString(symbol());
            else
                line.appendAttributedString(AttributedString(QString(c), listed));
        }
        plat::MutableAttributedString expected(line);
        KLPListTabHelper::util_clean_list_line(expected);
        plat::MutableAttributedString copied;
        KLPListTabHelper::CleanListLines{}.append(line, {0, line.length()}, copied);
        EXPECT_TRUE(copied.isEqualToAttributedString(expected)) << shape.toStdString();
        QString words = shape;
        words.remove(u'S');
        EXPECT_EQ(copied.length(), words.size() - (shape.count(QStringLiteral("S\t"))))
            << shape.toStdString();
        for (plat::Index i = 0; i < copied.length(); ++i)
            EXPECT_TRUE(copied.attribute(KLPAttributeKey::custom_list, i).is_null()) << shape.toStdString();
    }
}

// A line cleaned outside its range keeps its keys there; inside, keys not
// cleaned (a font, an attachment) stay.
TEST(ListLineCleaning, KeepsWhatLiesOutsideTheRangeOrTheKeys) {
    const QString list_key = KLPAttributeKey::custom_list;
    plat::ValueMap listed = body();
    listed.insert(list_key, plat::Value(true));
    listed.insert(KLPAttributeKey::custom_blockquote, plat::Value(true));
    plat::MutableAttributedString line(QStringLiteral("ab"), listed);
    line.appendAttributedString(AttributedString(QStringLiteral("cd"), body()));
    line.appendAttributedString(AttributedString(QStringLiteral("ef"), listed));

    KLPListTabHelper::util_list_tab_clean_attributes(line, Range{1, 4});
    EXPECT_FALSE(line.attribute(list_key, 0).is_null()) << "before the range";
    EXPECT_FALSE(line.attribute(list_key, 5).is_null()) << "after the range";
    for (const plat::Index i : {1, 2, 4})
        EXPECT_TRUE(line.attribute(list_key, i).is_null()) << i;
    EXPECT_EQ(line.attributesAtIndex(2), body()) << "the other attributes stay";
}

} // namespace

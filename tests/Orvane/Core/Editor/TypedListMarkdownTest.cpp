// Lines typed into the editor export to the Markdown they were typed as:
// a #tag written into a list or quote line is part of that line, so the
// export writes the line whole, exactly as it writes the same line made
// from Markdown text.

#include "tests/Orvane/Core/Editor/EditorFixture.h"

#include "Orvane/Core/Export/KLPExportHelper.h"
#include "Orvane/Core/Formatting/KLPListTabHelper.h"
#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Platform/Text/AttributeKeys.h"

namespace {

class TypedListMarkdownTest : public KLPTextViewTest {
protected:
    static QString markdown_of(const plat::AttributedString& text) {
        return QString::fromUtf8(KLPExportHelper::util_export_markdown(text));
    }
    QString typed_markdown() { return markdown_of(*view->textStorage()); }
    QString made_markdown(const QString& markdown) {
        return markdown_of(KLPMarkdownParserUtilities::attributed_string_integrated_assets(
            markdown, nullptr, configuration->original_typing_attributes()));
    }
    void press(int key_code, const QString& characters, plat::ModifierFlags flags = 0) {
        view->keyDown(
            plat::Event::keyEvent(plat::EventType::KeyDown, key_code, characters, flags, characters));
        plat::MainQueue::shared().pump();
    }
    void press_left(int times) {
        for (int i = 0; i < times; ++i)
            press(plat::KeyCode::LeftArrow, QString(QChar(plat::FunctionKey::LeftArrow)));
    }
    void press_delete() { press(plat::KeyCode::Delete, QStringLiteral("\x7f")); }

    // Where a line's paragraph style changes before its end: a line has one.
    static std::optional<plat::Index> paragraph_style_break(const plat::AttributedString& text,
                                                            plat::Range line) {
        plat::Range run;
        text.attribute_longestEffectiveRange(plat::AttributeKey::ParagraphStyle, line.location, &run, line);
        if (run.max() < line.max())
            return run.max();
        return std::nullopt;
    }
    // The first character of a line, terminator aside, that is not part of
    // a quote: each carries the quote's kind and its paragraph style.
    static std::optional<plat::Index> quote_break(const plat::AttributedString& text, plat::Range line) {
        plat::Index end = line.max();
        if (end > line.location && text.string().at(end - 1) == u'\n')
            --end;
        for (plat::Index i = line.location; i < end; ++i) {
            const auto style = KLPListTabHelper::util_get_list_tab(text, i);
            if (!style || style->list_type() != KLPListTypeQuote ||
                text.attribute(KLPAttributeKey::custom_blockquote, i).to_int() != KLPListTypeQuote ||
                text.attribute(KLPAttributeKey::custom_list, i).to_int() != KLPListTypeQuote)
                return i;
        }
        if (const std::optional<plat::Index> at =
                paragraph_style_break(text, {line.location, end - line.location}))
            return at;
        return std::nullopt;
    }
    std::vector<plat::Range> lines() {
        std::vector<plat::Range> result;
        const QString text = view->string();
        for (plat::Index at = 0; at < text.size();) {
            const plat::Index end = text.indexOf(u'\n', at);
            const plat::Index next = end < 0 ? text.size() : end + 1;
            result.push_back({at, next - at});
            at = next;
        }
        return result;
    }
    bool is_plain(plat::Range line) {
        const plat::AttributedString& text = *view->textStorage();
        for (plat::Index i = line.location; i < line.max(); ++i)
            if (!text.attribute(KLPAttributeKey::custom_list, i).is_null() ||
                KLPListTabHelper::util_get_list_tab(text, i))
                return false;
        return true;
    }
};

TEST_F(TypedListMarkdownTest, ATagTypedInAListLineExportsOnItsLine) {
    struct Case {
        const char* typed;
        const char* source; // the same line as Markdown text
        const char* markdown;
    };
    // A hyphen line is a checkbox line in the editor.
    const Case cases[] = {
        {"- call about #garden", "[ ] call about #garden", "[ ] call about #garden  "},
        {"- #garden call", "[ ] #garden call", "[ ] #garden call  "},
        {"- call #garden about it", "[ ] call #garden about it", "[ ] call #garden about it  "},
        {"- call #garden #home", "[ ] call #garden #home", "[ ] call #garden #home  "},
        {"* call about #garden", "* call about #garden", "- call about #garden  "},
        {"1. call about #garden", "1. call about #garden", "1. call about #garden  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        view->setString(QString());
        type(QString::fromUtf8(c.typed));
        const plat::AttributedString text = *view->textStorage();
        ASSERT_TRUE(text.string().contains(QStringLiteral("#garden")));
        EXPECT_TRUE(text.attribute(KLPAttributeKey::custom_tag, text.string().indexOf(u'#')).is_dictionary())
            << "the tag is styled as one";
        EXPECT_EQ(paragraph_style_break(text, {0, text.length()}), std::nullopt) << shape().toStdString();
        EXPECT_EQ(typed_markdown(), QString::fromUtf8(c.markdown));
        EXPECT_EQ(made_markdown(QString::fromUtf8(c.source)), QString::fromUtf8(c.markdown))
            << "made from Markdown, the line exports alike";
    }
}

// A tag undone by deleting its "#" gives its word back to the line.
TEST_F(TypedListMarkdownTest, AWordThatStopsBeingATagStaysOnItsLine) {
    type(QStringLiteral("- call #garden"));
    press_left(6);
    press_delete();
    ASSERT_EQ(view->string().mid(1), QStringLiteral("\tcall garden"));
    EXPECT_TRUE(
        view->textStorage()->attribute(KLPAttributeKey::custom_tag, view->string().size() - 1).is_null());
    EXPECT_EQ(typed_markdown(), QStringLiteral("[ ] call garden  "));
}

// Option-Return ends the item with a hard break and starts a plain line
// under it.
TEST_F(TypedListMarkdownTest, AHardBreakAfterAnItemStaysOne) {
    type(QStringLiteral("- call #garden"));
    press(plat::KeyCode::Return, QStringLiteral("\r"), plat::Option);
    type(QStringLiteral("then #home"));
    EXPECT_EQ(typed_markdown(), QStringLiteral("[ ] call #garden  \nthen #home"));
}

// Text typed after the ">" lead of a quote stays in the quote, whatever
// follows on the line: words, a tag, emphasis that must not spread.
TEST_F(TypedListMarkdownTest, ATypedQuoteLineIsOneQuote) {
    struct Case {
        const char* typed;
        const char* markdown;
    };
    const Case cases[] = {
        {"> call about", "> call about  "},
        {"> call about #garden", "> call about #garden  "},
        {"> #garden call", "> #garden call  "},
        {"> call **about** it", "> call **about** it  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        view->setString(QString());
        view->setTypingAttributes(view->original_typing_attributes());
        type(QString::fromUtf8(c.typed));
        const plat::AttributedString text = *view->textStorage();
        ASSERT_TRUE(text.string().startsWith(u'\t')) << shape().toStdString();
        EXPECT_EQ(quote_break(text, {0, text.length()}), std::nullopt) << shape().toStdString();
        EXPECT_EQ(typed_markdown(), QString::fromUtf8(c.markdown));
        EXPECT_EQ(made_markdown(QString::fromUtf8(c.typed)), QString::fromUtf8(c.markdown))
            << "made from Markdown, the line exports alike";
    }
}

// The conversion's bold belongs to its word: what is typed next is not bold.
TEST_F(TypedListMarkdownTest, EmphasisInAQuoteDoesNotSpreadToLaterTyping) {
    type(QStringLiteral("> call **about** it"));
    EXPECT_EQ(shape().remove(QStringLiteral(",i")), QStringLiteral("\tcall {L4}|about{b,L4}| it{L4}"));
    view->setString(QString());
    view->setTypingAttributes(view->original_typing_attributes());
    type(QStringLiteral("call **about** it"));
    EXPECT_EQ(shape(), QStringLiteral("call |about{b}| it"));
}

// Return continues a quote; Return on its empty line, or deleting its
// tab, leaves it for a plain line.
TEST_F(TypedListMarkdownTest, ReturnContinuesAQuoteAndAnEmptyLineLeavesIt) {
    type(QStringLiteral("> call about"));
    press_return();
    type(QStringLiteral("then #home"));
    ASSERT_EQ(lines().size(), 2u) << shape().toStdString();
    for (const plat::Range line : lines())
        EXPECT_EQ(quote_break(*view->textStorage(), line), std::nullopt) << shape().toStdString();
    EXPECT_EQ(typed_markdown(), QStringLiteral("> call about  \n> then #home  "));
    EXPECT_EQ(made_markdown(QStringLiteral("> call about\n> then #home")), typed_markdown());

    press_return();
    press_return();
    type(QStringLiteral("done"));
    const std::vector<plat::Range> typed_lines = lines();
    EXPECT_TRUE(is_plain(typed_lines.back())) << shape().toStdString();
    EXPECT_EQ(typed_markdown(), QStringLiteral("> call about  \n> then #home  \ndone"));
}

// Return on an empty list or quote line at the very end of a note ends the
// block there: the caret stays on that line, now plain, with no empty line
// above it.
TEST_F(TypedListMarkdownTest, ReturnOnAnEmptyLastLineEndsItsBlockInPlace) {
    struct Case {
        const char* typed;
        const char* markdown; // after Return twice and "x"
    };
    const Case cases[] = {
        {"- call", "[ ] call  \nx"},
        {"* call", "- call  \nx"},
        {"1. call", "1. call  \nx"},
        {"> call", "> call  \nx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        view->setString(QString());
        view->setTypingAttributes(view->original_typing_attributes());
        type(QString::fromUtf8(c.typed));
        press_return();
        press_return();
        const QString ended = view->string();
        EXPECT_EQ(view->klp_selected_range(), plat::Range(ended.size(), 0));
        ASSERT_TRUE(ended.endsWith(QStringLiteral("call\n"))) << shape().toStdString();
        type(QStringLiteral("x"));
        EXPECT_TRUE(is_plain(lines().back())) << shape().toStdString();
        EXPECT_EQ(typed_markdown(), QString::fromUtf8(c.markdown));
    }
}

// The empty item is the note's last line and ends with a line feed: the
// caret goes before that line feed, not onto a line below it.
TEST_F(TypedListMarkdownTest, ReturnOnAnEmptyLastLineWithALineFeedStaysOnIt) {
    type(QStringLiteral("- call"));
    press_return();
    type(QStringLiteral("x"));
    press_return();
    type(QStringLiteral("y"));
    // The second item's "x" goes: an empty item above the last one.
    view->setSelectedRange({view->string().indexOf(u'x'), 1});
    press_delete();
    ASSERT_EQ(lines().size(), 3u) << shape().toStdString();
    // The last item goes too, leaving the empty one with its line feed last.
    view->setSelectedRange(lines().back());
    press_delete();
    ASSERT_EQ(lines().size(), 2u) << shape().toStdString();
    ASSERT_TRUE(view->string().endsWith(u'\n')) << shape().toStdString();
    view->setSelectedRange({view->string().size() - 1, 0});
    press_return();
    const QString ended = view->string();
    EXPECT_EQ(view->klp_selected_range(), plat::Range(ended.lastIndexOf(u'\n'), 0)) << shape().toStdString();
    type(QStringLiteral("z"));
    EXPECT_EQ(typed_markdown(), QStringLiteral("[ ] call  \nz\n"));
}

// Deleting the tab of a quote line below a plain line joins the two, and
// what is typed there is plain.
TEST_F(TypedListMarkdownTest, DeletingTheTabOfAQuoteLeavesAPlainLine) {
    type(QStringLiteral("first"));
    press_return();
    type(QStringLiteral("> call"));
    press_left(4);
    press_delete();
    type(QStringLiteral("x"));
    EXPECT_EQ(view->string(), QStringLiteral("firstxcall"));
    EXPECT_TRUE(is_plain({0, view->string().size()})) << shape().toStdString();
    EXPECT_EQ(typed_markdown(), QStringLiteral("firstxcall"));
}

// Deleting the tab of a quote on the note's first line leaves a plain line:
// there is no line above for it to join.
TEST_F(TypedListMarkdownTest, DeletingTheTabOfAQuoteOnTheFirstLineLeavesAPlainLine) {
    type(QStringLiteral("> call"));
    press_left(4);
    press_delete();
    type(QStringLiteral("x"));
    EXPECT_EQ(view->string(), QStringLiteral("xcall"));
    EXPECT_TRUE(is_plain({0, view->string().size()})) << shape().toStdString();
    EXPECT_EQ(typed_markdown(), QStringLiteral("xcall"));
}

} // namespace

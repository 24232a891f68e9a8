// Lines typed into the editor export to the Markdown they were typed as:
// a #tag written into a list or quote line is part of that line, so the
// export writes the line whole, exactly as it writes the same line made
// from Markdown text.

#include "tests/Orvane/Core/Editor/EditorFixture.h"

#include "Orvane/Core/Export/KLPExportHelper.h"
#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"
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
        view->keyDown(plat::Event::keyEvent(plat::EventType::KeyDown, key_code, characters, flags, characters));
        plat::MainQueue::shared().pump();
    }
    void press_left(int times) {
        for (int i = 0; i < times; ++i)
            press(plat::KeyCode::LeftArrow, QString(QChar(plat::FunctionKey::LeftArrow)));
    }
    void press_delete() { press(plat::KeyCode::Delete, QStringLiteral("\x7f")); }

    // Where a line's paragraph style changes before its end: a line has one.
    static std::optional<plat::Index> paragraph_style_break(const plat::AttributedString& text, plat::Range line) {
        plat::Range run;
        text.attribute_longestEffectiveRange(plat::AttributeKey::ParagraphStyle, line.location, &run, line);
        if (run.max() < line.max())
            return run.max();
        return std::nullopt;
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
    EXPECT_TRUE(view->textStorage()->attribute(KLPAttributeKey::custom_tag, view->string().size() - 1).is_null());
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

} // namespace

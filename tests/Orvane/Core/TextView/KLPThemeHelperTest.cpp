/*
 * Checks that restyling brings fonts and colours in line with the style settings while bold and
 * italic text keeps its emphasis. A test changes the shared settings, calls the helper on the view
 * and reads the result from the storage or from the view's typing attributes. Some calls restyle
 * the whole text, some a given range, and others just adjust what the next typed character will
 * look like. The font database and the settings are shared by the whole process, so the fixture
 * installs and resets them for each test. Fonts are mostly compared as PostScript name and size in
 * one string.
 */
#include "Orvane/Core/TextView/KLPThemeHelper.h"

#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Themes/KLPFontsManager.h"
#include "Orvane/Core/Themes/VDLStyleSettings.h"
#include "Platform/Text/FontDatabase.h"
#include "tests/Orvane/Core/TextView/EditorTestSupport.h"
#include "tests/Orvane/Support/ModelObjects.h"

#include <gtest/gtest.h>

using namespace editor_test;
using plat::AttributedString;
using plat::Color;
using plat::Range;
using plat::ValueMap;
namespace Key = plat::AttributeKey;

namespace {

// The pinned fonts and a bold oblique face for DejaVu Sans, so that every
// emphasis has a face in two families.
class FontsWithBoldOblique {
public:
    FontsWithBoldOblique() {
        // The pinned faces are copied into a new list and the pinned database is only read, so the
        // destructor can put it back.
        const auto pinned = themes_test::pinned_fonts();
        std::vector<plat::FontFace> faces;
        for (const QString& family : pinned->families())
            for (const plat::FontFace& face : pinned->faces_of_family(family))
                faces.push_back(face);
        faces.push_back(themes_test::face("DejaVuSans-BoldOblique", "DejaVu Sans", "Bold Oblique", 9,
                                          plat::BoldTrait | plat::ItalicTrait));
        plat::FontManager::install_database(
            std::make_shared<plat::MemoryFontDatabase>(std::move(faces), QStringLiteral("DejaVu Sans")));
        // The order matters: the new database is installed first, so that the fonts manager and
        // the settings start out with the added face available.
        KLPFontsManager::shared().InitializeFonts();
        VDLStyleSettings::shared().reset_all();
    }
    // The installed database outlives this object, so without this step tests that run later would
    // still find the extra face.
    ~FontsWithBoldOblique() { plat::FontManager::install_database(themes_test::pinned_fonts()); }
};

// A missing font becomes the text "none", so a failed comparison shows it instead of reading an
// empty optional.
QString ps(const std::optional<plat::Font>& f) {
    return f ? QStringLiteral("%1 %2").arg(f->postscript_name()).arg(f->point_size())
             : QStringLiteral("none");
}

// Three attributes together make a list line: the type, the key for its kind and the paragraph
// style. The map is taken by value, so passing body leaves the fixture's own map unchanged.
ValueMap list_attributes(ValueMap attributes, unsigned list_type) {
    attributes.insert(KLPAttributeKey::custom_list, int(list_type));
    attributes.insert(KLPTextAttributes::kind_key(list_type), 1);
    attributes.insert(Key::ParagraphStyle,
                      plat::Value(KLPBaseParagraphStyle::style_for_list_type(list_type)));
    return attributes;
}

class KLPThemeHelperTest : public EditorTest {
protected:
    // The fonts of the first character of each word, "<PostScript name> <size>".
    QStringList word_fonts() {
        QStringList fonts;
        const QString& s = storage().string();
        // A word starts at a letter that follows no letter, so tabs, spaces and attachments give
        // no entry. Two runs that meet inside a word would report the first one's font alone,
        // which is why the test strings separate runs with spaces.
        for (plat::Index i = 0; i < s.size(); ++i)
            if (s[i].isLetter() && (i == 0 || !s[i - 1].isLetter()))
                fonts << ps(font_at(storage(), i));
        return fonts;
    }
    ValueMap in(const char* postscript, ValueMap attributes = {}) {
        // An empty map stands for body, so a run with a font and nothing else can't be made this
        // way.
        if (attributes.isEmpty())
            attributes = body;
        return with(attributes, Key::Font, plat::font_value(font(postscript)));
    }

    VDLStyleSettings& settings = VDLStyleSettings::shared();
    // Each test gets a new fixture, and building this member resets the settings, so a family or
    // colour set in one test doesn't reach the next.
    FontsWithBoldOblique fonts_with_bold_oblique;
};

} // namespace

// What the user wrote stays bold, italic or both through every change of the
// paragraph's family and size; only the family and size follow the settings.
TEST_F(KLPThemeHelperTest, RestylingAfterAStyleChangeKeepsEveryRunsEmphasis) {
    // One run for each combination of bold and italic, in the order of the font lists below.
    use(concat({AttributedString(QStringLiteral("plain "), in("Lato-Regular")),
                AttributedString(QStringLiteral("bold "), in("Lato-Bold")),
                AttributedString(QStringLiteral("italic "), in("Lato-Italic")),
                AttributedString(QStringLiteral("both"), in("Lato-BoldItalic"))}));
    // The steps build on each other: the size step expects DejaVu Sans because the family step
    // chose it, and the last step takes back both, to Lato at 17 points.
    struct Step {
        const char* change;
        std::function<void()> apply;
        QStringList fonts;
    } steps[] = {
        {"family",
         [&] { settings.set_family(QStringLiteral("DejaVu Sans"), {}, VDLStyleElementParagraph); },
         {"DejaVuSans 17", "DejaVuSans-Bold 17", "DejaVuSans-Oblique 17", "DejaVuSans-BoldOblique 17"}},
        {"size",
         [&] { settings.set_size(20, VDLStyleElementParagraph); },
         {"DejaVuSans 20", "DejaVuSans-Bold 20", "DejaVuSans-Oblique 20", "DejaVuSans-BoldOblique 20"}},
        {"back to the defaults",
         [&] { settings.reset_element(VDLStyleElementParagraph); },
         {"Lato-Regular 17", "Lato-Bold 17", "Lato-Italic 17", "Lato-BoldItalic 17"}},
    };
    for (const Step& step : steps) {
        step.apply();
        // The flag is cleared in each round, so finding it set below proves that this update asked
        // for a redraw.
        view->ns_view->setNeedsDisplay(false);
        KLPThemeHelper::util_updated_theme(*view);
        EXPECT_EQ(word_fonts(), step.fonts) << step.change;
        // The typing attributes take the plain font, the first of the list, and none of the
        // emphasis found in the text.
        EXPECT_EQ(ps(plat::font_of(view->typing.value(Key::Font))), step.fonts[0]) << "typing attributes";
        EXPECT_EQ(view->original_typing_attributes(), view->typing);
        EXPECT_TRUE(view->ns_view->needsDisplay());
    }
}

TEST_F(KLPThemeHelperTest, BoldInABulletListIsRecognisedAfterASecondChange) {
    const ValueMap line = list_attributes(body, KLPListTypeUnordered);
    // The list symbol is an attachment at index 0. It starts in DejaVuSans while the words start
    // in Lato, so the first change has to move it to the list's font from a family of its own.
    use(concat({AttributedString::attributedStringWithAttachment(std::make_shared<KLPDashTextAttachment>(),
                                                                 in("DejaVuSans", line)),
                AttributedString(QStringLiteral("\tplain "), line),
                AttributedString(QStringLiteral("bold"), in("Lato-Bold", line))}));
    // After each change the words carry fonts of a family the list showed
    // earlier in this run; their weight against it tells bold from plain.
    settings.set_family(QStringLiteral("Comic Neue"), {}, VDLStyleElementParagraph);
    KLPThemeHelper::util_updated_theme(*view);
    EXPECT_EQ(ps(font_at(storage(), 0)), "ComicNeue-Light 17") << "the list symbol takes the list's font";
    EXPECT_EQ(word_fonts(), (QStringList{"ComicNeue-Light 17", "ComicNeue-Bold 17"}));

    // The words are now in ComicNeue-Light and ComicNeue-Bold, and neither belongs to the family
    // being set. Light has to be read as the plain face of the earlier family, so that it becomes
    // DejaVuSans and only the other word stays bold.
    settings.set_family(QStringLiteral("DejaVu Sans"), {}, VDLStyleElementParagraph);
    KLPThemeHelper::util_updated_theme(*view);
    EXPECT_EQ(word_fonts(), (QStringList{"DejaVuSans 17", "DejaVuSans-Bold 17"}));
    EXPECT_EQ(ps(font_at(storage(), 0)), "DejaVuSans 17");
}

TEST_F(KLPThemeHelperTest, FullRestyleRestylesHeadingsAttachmentsAndLinkIcons) {
    const auto heading = make_heading(QStringLiteral("Title"));
    const auto attachment = std::make_shared<CountingAttachment>();
    // The heading fills 0 to 5, the attachment stands at 6 and " link" covers 7 to 11. The heading
    // run has no font of its own, so the font found there later comes from the restyle.
    use(concat({AttributedString(QStringLiteral("Title\n"),
                                 {{KLPAttributeKey::custom_heading, heading->okey_value()},
                                  {heading->ouuid(), KLPUuidAttributeValue}}),
                AttributedString::attributedStringWithAttachment(attachment, body),
                body_text(QStringLiteral(" link"), Key::Link, QStringLiteral("https://example.org"))}));
    settings.set_family(QStringLiteral("DejaVu Sans"), QStringLiteral("Bold"), VDLStyleElementTitle);

    KLPThemeHelper::util_updated_theme(*view);
    EXPECT_EQ(storage().attributesAtIndex(0).value(Key::Font),
              configuration->h1_attributes().value(Key::Font));
    EXPECT_EQ(ps(font_at(storage(), 0)), "DejaVuSans-Bold 30");
    // Exactly one: the restyle reaches the attachment, and doesn't update it a second time in the
    // same call.
    EXPECT_EQ(attachment->theme_updates, 1);
    // The link ends with the text, so its icon mark belongs on the last character.
    EXPECT_EQ(storage().attribute(KLPAttributeKey::custom_link_icon, storage().length() - 1).to_int(), 1);
    EXPECT_TRUE(controller->calls.contains("hide_suggestion_window()"));
    EXPECT_FALSE(view->link_attributes.isEmpty());
}

// Tag colour: the settings' tag colour, else the note's colour, else red.
TEST_F(KLPThemeHelperTest, TagsTakeTheFirstColourThatIsSet) {
    const Color green = Color::srgb(0, 1, 0);
    const Color blue = Color::srgb(0, 0, 1);
    struct Row {
        const char* why;
        std::optional<Color> setting;
        std::optional<Color> note;
        Color expected;
    } rows[] = {
        {"settings first", green, blue, green},
        {"then the note's colour", std::nullopt, blue, blue},
        {"then red", std::nullopt, std::nullopt, Color::named(plat::NamedColor::Red)},
    };
    const auto tag = make_tag(QStringLiteral("#work"));
    for (const Row& row : rows) {
        // The text is loaded again for each row, so the tag starts without a colour and the call
        // below has something to change.
        use(concat({body_text(QStringLiteral("a ")),
                    AttributedString(QStringLiteral("#work"),
                                     {{KLPAttributeKey::custom_tag, tag->okey_value()},
                                      {tag->ouuid(), KLPUuidAttributeValue},
                                      {Key::Font, plat::font_value(font("Lato-Regular"))}})}));
        // Settings and view are shared by the rows, so an empty value has to clear what the row
        // before set: green in the second row, blue in the third.
        settings.set_color(row.setting, VDLStyleElementTag);
        view->note_color = row.note;
        EXPECT_TRUE(KLPThemeHelper::util_apply_styles(storage(), {0, storage().length()}, *view)) << row.why;
        // Index 3 is the "w"; the tag covers 2 to 6.
        EXPECT_EQ(color_at(storage(), 3), row.expected) << row.why;
        EXPECT_EQ(font_at(storage(), 3), settings.font(VDLStyleElementTag)) << row.why;
    }
}

TEST_F(KLPThemeHelperTest, InlineCodeIsStyledByWhereItStands) {
    const Color code_text = Color::srgb(0, 0, 1);
    const Color inline_text = Color::srgb(0, 1, 1);
    settings.set_color(code_text, VDLStyleElementCodeBlock);
    settings.set_color(inline_text, VDLStyleElementInlineCode);
    const Color marked = Color::srgb(1, 1, 0);
    const ValueMap code_line = list_attributes(body, KLPListTypeCodeBlock);
    // The background colour is what marks a run as inline code. The first "code" covers 2 to 5,
    // the list line starts at 7, and its marked word covers 14 to 17.
    use(concat({body_text(QStringLiteral("a ")),
                body_text(QStringLiteral("code"), Key::BackgroundColor, plat::color_value(marked)),
                body_text(QStringLiteral("\n")), AttributedString(QStringLiteral("\tblock "), code_line),
                AttributedString(QStringLiteral("code"),
                                 with(code_line, Key::BackgroundColor, plat::color_value(marked)))}));

    ASSERT_TRUE(KLPThemeHelper::util_apply_styles(storage(), {0, storage().length()}, *view));
    // In a paragraph: inline code, on the code-block background.
    EXPECT_EQ(color_at(storage(), 3), inline_text);
    // The yellow only served as a mark: in a paragraph it is replaced by the configuration's
    // code-block colour.
    EXPECT_EQ(color_at(storage(), 3, Key::BackgroundColor), configuration->code_block_color());
    // The font depends on the surrounding element as well, so it is asked for as inline code
    // inside a paragraph.
    EXPECT_EQ(font_at(storage(), 3),
              settings.font_inside(VDLStyleElementInlineCode, VDLStyleElementParagraph));
    // In a code block: code-block text; its background is not touched.
    const plat::Index in_block = storage().length() - 2;
    // The text has 18 characters, so this is index 16, in the marked word of the code line. The
    // rule for the block wins over the one for inline code, and the yellow stays.
    EXPECT_EQ(color_at(storage(), in_block), code_text);
    EXPECT_EQ(color_at(storage(), in_block, Key::BackgroundColor), marked);
    // Index 9 is in "block", which has no background colour, and it gets the same text colour as
    // the marked word.
    EXPECT_EQ(color_at(storage(), 9), code_text);
    // A second pass over styled text has to find no difference. The return value reports real
    // changes, not that the range was visited.
    EXPECT_FALSE(KLPThemeHelper::util_apply_styles(storage(), {0, storage().length()}, *view))
        << "nothing left to do";
}

TEST_F(KLPThemeHelperTest, RestyleOfARangeTouchesOnlyThatRangeAndOnlyInAnEditor) {
    // Both lines start in a font that differs from the paragraph setting, so a restyle that
    // happens where it shouldn't is visible.
    use(AttributedString(QStringLiteral("one\ntwo\n"), in("DejaVuSans")));
    const AttributedString before = text();

    view->ns_view->setSelectedRange({1, 0});
    view->ns_view->setMarkedText(QStringLiteral("x"), {1, 0});
    ASSERT_TRUE(view->ns_view->hasMarkedText());
    // The composed "x" is already part of the storage, so the comparison needs this second
    // snapshot and not the first one.
    const AttributedString composing = text();
    KLPThemeHelper::util_restyle(*view, {0, storage().length()});
    EXPECT_TRUE(text().isEqualToAttributedString(composing)) << "while an input method composes";
    // The empty marked text takes the "x" out again, and the assertion below makes sure that the
    // next checks start from the original text.
    view->ns_view->setMarkedText(QString(), {0, 0});
    view->ns_view->unmarkText();
    ASSERT_TRUE(text().isEqualToAttributedString(before));

    auto headless = std::make_shared<KLPMarkdownDummyTextView>();
    // The headless view shares the editor's storage, so a restyle through it would show up in
    // text().
    headless->setStorage(view->klp_textStorage());
    headless->setContent_controller(controller);
    KLPThemeHelper::util_restyle(*headless, {0, storage().length()});
    EXPECT_TRUE(text().isEqualToAttributedString(before)) << "a headless view";

    // The text has 8 characters, so {4, 100} is cut to the second line. The line break at 3, just
    // before the range, has to keep its old font.
    KLPThemeHelper::util_restyle(*view, {4, 100});
    EXPECT_EQ(ps(font_at(storage(), 3)), "DejaVuSans 17") << "outside the range";
    EXPECT_EQ(ps(font_at(storage(), 4)), "Lato-Regular 17") << "the range, capped to the text";
}

TEST_F(KLPThemeHelperTest, TypingAttributesFollowTheCharacterAtTheCursor) {
    const auto tag = make_tag(QStringLiteral("#t"));
    use(concat({AttributedString(QStringLiteral("ab\n"), in("Lato-Bold")),
                AttributedString(QStringLiteral("cd "), in("Lato-Italic")),
                AttributedString(QStringLiteral("#t"),
                                 with(in("DejaVuSans"), KLPAttributeKey::custom_tag, tag->okey_value())),
                AttributedString(QStringLiteral("\n"), in("Lato-Italic")),
                AttributedString(QStringLiteral("\tli"),
                                 in("DejaVuSans-Bold", list_attributes(body, KLPListTypeUnordered)))}));
    // The cursor takes the font of the character before it, except at the start of the text and
    // after a line break, where the one after it counts. At 11 the character before is the "l" of
    // the list line, but the typing attributes hold no list, so they are left alone.
    struct Row {
        const char* why;
        plat::Index cursor;
        plat::Index length;
        QString font; // empty: unchanged
    } rows[] = {
        {"start of the text: the character after", 0, 0, "Lato-Bold 17"},
        {"after a character", 2, 0, "Lato-Bold 17"},
        {"right after a line break: the next line's first", 3, 0, "Lato-Italic 17"},
        {"a selection", 3, 2, {}},
        {"after a tag", 8, 0, {}},
        {"a list line while typing outside lists", 11, 0, {}},
        {"past the end", 100, 0, {}},
    };
    for (const Row& row : rows) {
        // Reset for each row, so that "unchanged" means equal to body and not to the result of the
        // row before.
        view->typing = body;
        view->selection = {row.cursor, row.length};
        KLPThemeHelper::util_follow_typing_attributes(*view);
        EXPECT_EQ(ps(plat::font_of(view->typing.value(Key::Font))),
                  row.font.isEmpty() ? ps(plat::font_of(body.value(Key::Font))) : row.font)
            << row.why;
    }
    // Inside the list line the list's typing attributes follow it.
    view->typing = list_attributes(body, KLPListTypeUnordered);
    // Index 12 is the end of the text, after the "i" at 11. Text and typing attributes now agree
    // on the list type, so the font is taken over and the list entry stays.
    view->selection = {12, 0};
    KLPThemeHelper::util_follow_typing_attributes(*view);
    EXPECT_EQ(ps(plat::font_of(view->typing.value(Key::Font))), "DejaVuSans-Bold 17");
    EXPECT_EQ(view->typing.value(KLPAttributeKey::custom_list).to_int(), int(KLPListTypeUnordered));
}

TEST_F(KLPThemeHelperTest, ANewListLineTakesTheFontOfItsKind) {
    const Color code_text = Color::srgb(0, 0, 1);
    settings.set_color(code_text, VDLStyleElementCodeBlock);
    settings.set_family(QStringLiteral("Liberation Mono"), {}, VDLStyleElementCodeBlock);
    // The second tab, at 6, is the new line, and the cursor at 7 stands behind it. The text is in
    // Lato, so Liberation Mono can only come from the code-block settings.
    use(AttributedString(QStringLiteral("\tcode\n\t"),
                         in("Lato-Regular", list_attributes(body, KLPListTypeCodeBlock))));
    view->selection = {7, 0};
    view->typing = body;
    KLPThemeHelper::util_restyle_new_line(*view, KLPListTypeCodeBlock);
    EXPECT_EQ(ps(plat::font_of(view->typing.value(Key::Font))), "LiberationMono 17");
    EXPECT_EQ(plat::color_of(view->typing.value(Key::ForegroundColor)), code_text);
    EXPECT_EQ(ps(font_at(storage(), 6)), "LiberationMono 17") << "the new line restyled";

    view->typing = body;
    // The cursor is still in the code line here. The kind passed in decides, not the text around
    // the cursor.
    KLPThemeHelper::util_restyle_new_line(*view, KLPListTypeNone);
    EXPECT_EQ(view->typing, body) << "not a list line";
}

// A paragraph set in a heavy face carries the bold trait, yet its text is
// plain: emphasis is read against the faces the paragraph has shown.
TEST_F(KLPThemeHelperTest, PlainTextInAHeavyFaceStaysPlainThroughAFamilyChange) {
    settings.set_family(QStringLiteral("Lato"), QStringLiteral("Heavy"), VDLStyleElementParagraph);
    // Neither word is emphasised: Heavy is the paragraph's own face, and Light is lighter than it.
    use(concat({AttributedString(QStringLiteral("plain "), in("Lato-Heavy")),
                AttributedString(QStringLiteral("light"), in("Lato-Light"))}));
    KLPThemeHelper::util_updated_theme(*view);
    // A lighter weight isn't kept as emphasis, so the light word takes the paragraph's face like
    // the other one.
    EXPECT_EQ(word_fonts(), (QStringList{"Lato-Heavy 17", "Lato-Heavy 17"}));

    settings.set_family(QStringLiteral("DejaVu Sans"), {}, VDLStyleElementParagraph);
    KLPThemeHelper::util_updated_theme(*view);
    // Judged by the bold trait alone, both words would have come out as DejaVuSans-Bold. Measured
    // against Heavy, the face the paragraph showed before the change, they are plain.
    EXPECT_EQ(word_fonts(), (QStringList{"DejaVuSans 17", "DejaVuSans 17"}));
}

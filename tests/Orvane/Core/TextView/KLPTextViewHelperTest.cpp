/*
 * Exercises the helper that works on an editor's text storage: link ranges and icons, finished
 * text put in place of a range, and fresh uuids for pasted objects. Most tests load text through
 * the fixture's use(), call a static helper on the view or the string, and read the attributes
 * back from storage(). Positions are character indices counted from the loaded strings, so a
 * changed literal shifts the expected ranges. The icon update returns whether it changed anything,
 * and the view's change log shows which notifications a replacement sent and in what order.
 */
#include "Orvane/Core/TextView/KLPTextViewHelper.h"

#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/UI/CursorObject.h"
#include "tests/Orvane/Core/TextView/EditorTestSupport.h"
#include "tests/Orvane/Support/LogCapture.h"
#include "tests/Orvane/Support/ModelObjects.h"

#include <QUrl>

#include <gtest/gtest.h>

using namespace editor_test;
using plat::AttributedString;
using plat::Range;
using plat::ValueMap;
namespace Key = plat::AttributeKey;

namespace {

const QUrl kAddress(QStringLiteral("https://example.org/a"));

class KLPTextViewHelperTest : public EditorTest {
protected:
    // "see " + link text + " now", the link at 4 in `link_font`.
    void use_link(const QString& link_text, const plat::Font& link_font) {
        // With "example" as the link text the link covers 4 to 10, the line break stands at 15 and
        // the second paragraph starts at 16. That paragraph gives tests a place outside the one
        // being updated.
        use(concat({body_text(QStringLiteral("see ")),
                    AttributedString(link_text, with(with(body, Key::Link, plat::url_value(kAddress)),
                                                     Key::Font, plat::font_value(link_font))),
                    body_text(QStringLiteral(" now\nnext line"))}));
    }
    // "index:kern" of every character carrying an icon mark.
    QStringList marks() {
        QStringList found;
        for (plat::Index i = 0; i < storage().length(); ++i) {
            const ValueMap a = storage().attributesAtIndex(i);
            // Either attribute alone makes an entry, so a kern left behind without its mark shows
            // up as well. An entry has three parts, index, icon value and kern, and an absent
            // attribute reads as 0.
            if (a.contains(KLPAttributeKey::custom_link_icon) || a.contains(Key::Kern))
                found << QStringLiteral("%1:%2:%3")
                             .arg(i)
                             .arg(a.value(KLPAttributeKey::custom_link_icon).to_int())
                             .arg(a.value(Key::Kern).to_real());
        }
        return found;
    }
};

} // namespace

TEST_F(KLPTextViewHelperTest, IconSizeAndKernFollowTheFontSize) {
    struct Row {
        double size;
        double icon;
    } rows[] = {{13, 10}, {20, 16}, {13.125, 11} /* 10.5: halves go up */, {17, 14}};
    // The expected size is four fifths of the font size, rounded to a whole number: 13 gives 10.4
    // and so 10, 17 gives 13.6 and so 14. The kern is always 5 more than the rounded size, not
    // than the exact one.
    for (const Row& row : rows) {
        const plat::Font f = font("Lato-Regular", row.size);
        EXPECT_EQ(KLPTextViewHelper::util_link_icon_size(f), row.icon) << row.size;
        EXPECT_EQ(KLPTextViewHelper::util_link_icon_kern(f), row.icon + 5) << row.size;
    }
    // A missing font counts as 13 points, which gives the same 10 and 15 as the first row.
    EXPECT_EQ(KLPTextViewHelper::util_link_icon_size(std::nullopt), 10);
    EXPECT_EQ(KLPTextViewHelper::util_link_icon_kern(std::nullopt), 15);
}

TEST_F(KLPTextViewHelperTest, LinkTextAttributesTakeTheLinkColourAndTheBodyFont) {
    view->link_color = plat::Color::named(plat::NamedColor::Blue);
    KLPTextViewHelper::util_update_link_text_attributes(*view);
    const ValueMap& a = view->link_attributes;
    EXPECT_EQ(plat::color_of(a.value(Key::ForegroundColor)), view->link_color);
    EXPECT_EQ(a.value(Key::Font), body.value(Key::Font));
    EXPECT_EQ(a.value(Key::UnderlineStyle).to_int(), int(plat::UnderlineStyleSingle));
    EXPECT_EQ(plat::cursor_of(a.value(Key::Cursor)), plat::Cursor::pointingHandCursor());

    // Without a configuration: the system font of 13 points, no colour.
    view->setContent_controller(std::weak_ptr<KLPContentViewControllerProtocol>());
    // The colour is cleared too, so that both fallbacks show in one call. The attributes are
    // rebuilt from the view's current state, and a missing colour leaves its key out instead of
    // storing an empty value.
    view->link_color.reset();
    KLPTextViewHelper::util_update_link_text_attributes(*view);
    EXPECT_EQ(plat::font_of(view->link_attributes.value(Key::Font)),
              plat::FontManager::shared().system_font(13));
    EXPECT_FALSE(view->link_attributes.contains(Key::ForegroundColor));
}

TEST_F(KLPTextViewHelperTest, LinkRangeAtIndexSpansTheWholeLinkOfOneAddress) {
    // The link's second half in another font is one stored run more, but
    // the same link.
    use(concat(
        {body_text(QStringLiteral("a ")),
         body_text(QStringLiteral("ex"), Key::Link, plat::url_value(kAddress)),
         AttributedString(QStringLiteral("ample"), with(with(body, Key::Link, plat::url_value(kAddress)),
                                                        Key::Font, plat::font_value(font("Lato-Bold")))),
         body_text(QStringLiteral(" b"), Key::Link, 7), body_text(QStringLiteral(" c"))}));
    QUrl url;
    // Index 5 lies in the bold half, which covers 4 to 8, yet the range starts at 2. The search
    // must therefore go back past the stored run it begins in and join runs that share an address.
    EXPECT_EQ(KLPTextViewHelper::util_link_range_at_index(5, *view, &url), Range(2, 7));
    EXPECT_EQ(url, kAddress);
    // The last character of the link is 8. At 3 a stored run ends, but the link goes on at 4 with
    // the same address, so an icon there would split the link in two.
    EXPECT_TRUE(KLPTextViewHelper::is_link_run_end(storage(), 8));
    EXPECT_FALSE(KLPTextViewHelper::is_link_run_end(storage(), 3)) << "where the stored runs meet";
    // This link touches the previous one but has another value, so the two must not merge. The url
    // still holds the address from the first call, which makes the next check prove that it is
    // overwritten.
    EXPECT_EQ(KLPTextViewHelper::util_link_range_at_index(9, *view, &url), Range(9, 2));
    EXPECT_TRUE(url.isEmpty()) << "a link value that is no address";

    // The characters at 0 and 11 have no link; 100 and -1 lie outside the 13 characters. All four
    // must give the same "not found" answer.
    for (const plat::Index outside : {plat::Index(0), plat::Index(11), plat::Index(100), plat::Index(-1)}) {
        // Filled again in each round, so that an empty url afterwards shows that the call cleared
        // it.
        url = kAddress;
        const Range none = KLPTextViewHelper::util_link_range_at_index(outside, *view, &url);
        EXPECT_FALSE(none.found()) << outside;
        EXPECT_EQ(none.length, 0);
        EXPECT_TRUE(url.isEmpty());
        EXPECT_FALSE(KLPTextViewHelper::is_link_run_end(storage(), outside));
    }
}

TEST_F(KLPTextViewHelperTest, IconMarksGoOnTheLastCharacterOfEachLinkAndFollowItsSize) {
    use_link(QStringLiteral("example"), font("Lato-Regular", 13));
    // An empty range at 0 is enough to reach the link at 4, because the update works on the whole
    // paragraph around the range.
    EXPECT_TRUE(KLPTextViewHelper::util_update_link_icons(*view, {0, 0}));
    EXPECT_EQ(marks(), QStringList{"10:1:15"});
    EXPECT_FALSE(KLPTextViewHelper::util_update_link_icons(*view, {0, 0})) << "up to date";

    // The whole link, 4 to 10, grows to 20 points, so the icon becomes 16 and the kern 21. The
    // mark's own value stays 1; the kern alone tells that the size is out of date.
    storage().addAttribute(Key::Font, plat::font_value(font("Lato-Regular", 20)), {4, 7});
    EXPECT_TRUE(KLPTextViewHelper::util_update_link_icons(*view, {2, 0}));
    EXPECT_EQ(marks(), QStringList{"10:1:21"});

    // The right kern is 21. At 20.5 the difference is exactly 0.5 and is tolerated; at 20.4 it is
    // 0.6 and the kern is written again.
    storage().addAttribute(Key::Kern, 20.5, {10, 1});
    EXPECT_FALSE(KLPTextViewHelper::util_update_link_icons(*view, {0, 0})) << "half a point off is left";
    storage().addAttribute(Key::Kern, 20.4, {10, 1});
    EXPECT_TRUE(KLPTextViewHelper::util_update_link_icons(*view, {0, 0}));
    EXPECT_EQ(marks(), QStringList{"10:1:21"});
}

TEST_F(KLPTextViewHelperTest, StaleIconMarksAreRemovedFromTheParagraphOnly) {
    use_link(QStringLiteral("example"), font("Lato-Regular", 13));
    ASSERT_TRUE(KLPTextViewHelper::util_update_link_icons(*view, {0, 0}));
    // A mark left on the second line by an earlier link, outside the
    // paragraph being updated.
    storage().addAttribute(KLPAttributeKey::custom_link_icon, 1, {18, 1});

    // The link grows by a character: the mark moves to the new end.
    // Typed at the end, the character takes the attributes before it, mark
    // and kern included.
    storage().replaceCharactersInRange({11, 0}, QStringLiteral("s"));
    // Before this call both 10 and 11 carry a mark, since the typed "s" inherited one, so 10 has
    // to be cleared. The insertion moved the other mark from 18 to 19; it lies outside the
    // paragraph of the range and keeps its kern of 0.
    EXPECT_TRUE(KLPTextViewHelper::util_update_link_icons(*view, {3, 1}));
    EXPECT_EQ(marks(), (QStringList{"11:1:15", "19:1:0"}));

    // The link attribute goes from the whole text, but the update is asked for the first
    // paragraph. The kern has to go together with the mark, or a gap would remain after the last
    // letter.
    storage().removeAttribute(Key::Link, {0, storage().length()});
    EXPECT_TRUE(KLPTextViewHelper::util_update_link_icons(*view, {0, 1}));
    EXPECT_EQ(marks(), QStringList{"19:1:0"}) << "no mark nor kern left in the link's paragraph";

    view->setStorage(std::make_shared<plat::TextStorage>());
    EXPECT_FALSE(KLPTextViewHelper::util_update_link_icons(*view, {0, 0})) << "empty text";
}

TEST_F(KLPTextViewHelperTest, FinishedTextReplacesTheRangeWithoutItsFinalNewLine) {
    use(body_text(QStringLiteral("one two")));
    // Font and background both differ from the body's, so the checks below can tell whether the
    // inserted text was restyled.
    const ValueMap stale{
        {Key::Font, plat::font_value(font("DejaVuSans"))},
        {Key::BackgroundColor, plat::color_value(plat::Color::named(plat::NamedColor::Red))}};
    KLPTextViewHelper::util_replace_final_attr(AttributedString(QStringLiteral("new\n"), stale), *view,
                                               {4, 3});
    EXPECT_EQ(storage().string(), "one new");
    // The view is asked before the storage changes and told afterwards. The text it is asked about
    // has already lost its final line break.
    EXPECT_EQ(view->changes, (QStringList{"should 4,3 new", "did change"}));
    EXPECT_EQ(font_at(storage(), 5), plat::font_of(body.value(Key::Font))) << "restyled in the theme";
    EXPECT_TRUE(storage().attribute(Key::BackgroundColor, 5).is_null()) << "no background colour";

    // A range past the end is capped to the text.
    KLPTextViewHelper::util_replace_final_attr(body_text(QStringLiteral("!")), *view, {7, 10});
    // The text has 7 characters, so {7, 10} shrinks to an empty range at the end and the
    // replacement becomes an append.
    EXPECT_EQ(storage().string(), "one new!");
}

TEST_F(KLPTextViewHelperTest, ARefusedOrMissingReplacementLeavesTheViewUntouched) {
    use(body_text(QStringLiteral("one two")));
    // The attributed text is kept, not just the string, so that a change of attributes alone would
    // fail the comparison too.
    const AttributedString before = text();
    view->refuse_changes = true;
    KLPTextViewHelper::util_replace_final_attr(body_text(QStringLiteral("new")), *view, {0, 3});
    EXPECT_TRUE(text().isEqualToAttributedString(before));
    EXPECT_EQ(view->changes, QStringList{"should 0,3 new"}) << "asked, never told of a change";

    view->refuse_changes = false;
    view->changes.clear();
    // The capture has to exist before the call to catch its warning. Without a text the helper
    // stops before it asks the view, so the change log stays empty.
    LogCapture log;
    KLPTextViewHelper::util_replace_final_attr(std::nullopt, *view, {0, 3});
    EXPECT_TRUE(text().isEqualToAttributedString(before));
    EXPECT_TRUE(view->changes.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("missing attributes string"), KLPLogFlagWarning));
}

TEST_F(KLPTextViewHelperTest, PastedHeadingsAndTagsGetNewUuids) {
    const auto heading = make_heading(QStringLiteral("Title"));
    const auto tag = make_tag(QStringLiteral("#work"));
    const QString heading_uuid = heading->ouuid();
    const QString tag_uuid = tag->ouuid();
    // A run holds its uuid twice: as the name of an attribute and under "uuid" in the object's
    // dictionary. A replacement has to change both to the same new value, or the two would no
    // longer match.
    const ValueMap heading_attributes{{KLPAttributeKey::custom_heading, heading->okey_value()},
                                      {heading_uuid, KLPUuidAttributeValue}};
    const ValueMap tag_attributes{{KLPAttributeKey::custom_tag, tag->okey_value()},
                                  {tag_uuid, KLPUuidAttributeValue}};
    // The tag is split over two stored runs by a font change.
    plat::MutableAttributedString pasted(
        concat({AttributedString(QStringLiteral("Title\n"), heading_attributes),
                AttributedString(QStringLiteral("#wo"), tag_attributes),
                AttributedString(QStringLiteral("rk"),
                                 with(tag_attributes, Key::Font, plat::font_value(font("Lato-Bold")))),
                AttributedString(QStringLiteral(" plain"),
                                 {{KLPAttributeKey::custom_heading, QStringLiteral("not a dictionary")}})}));

    KLPTextViewHelper::util_replace_objects_uuid_in_attributed_string(pasted);

    QStringList uuids;
    // One index for each run with a uuid: the heading at 0, the first part of the tag at 6 and its
    // bold part at 9.
    for (const plat::Index at : {0, 6, 9}) {
        const ValueMap a = pasted.attributesAtIndex(at);
        const QString key = KLPTextAttributes::uuid_key(a);
        // The test stops here on a missing key, since the comparisons below would mean nothing
        // without one.
        ASSERT_FALSE(key.isNull()) << at;
        EXPECT_FALSE(a.contains(heading_uuid) || a.contains(tag_uuid)) << "old key gone at " << at;
        const QString dict_key = at == 0 ? KLPAttributeKey::custom_heading : KLPAttributeKey::custom_tag;
        EXPECT_EQ(a.value(dict_key).value(QStringLiteral("uuid")).to_string(), key) << at;
        // The name has to survive, so the dictionary's uuid is exchanged inside it while the rest
        // is kept.
        EXPECT_EQ(a.value(dict_key).value(QStringLiteral("name")).to_string(),
                  at == 0 ? QStringLiteral("Title") : QStringLiteral("#work"));
        uuids << key;
    }
    EXPECT_NE(uuids[0], heading_uuid);
    EXPECT_NE(uuids[1], tag_uuid);
    EXPECT_NE(uuids[1], uuids[2]) << "one uuid per run";
    // Index 12 is inside " plain". Comparing the whole map shows that no uuid key was added and
    // that the string stored where a dictionary is usual was left as it was.
    EXPECT_EQ(pasted.attributesAtIndex(12),
              (ValueMap{{KLPAttributeKey::custom_heading, QStringLiteral("not a dictionary")}}))
        << "a run without a uuid entry is left alone";
}

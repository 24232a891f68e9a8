/*
 * Checks what a change of the note's colour does to text already in the editor. Each test loads
 * text, sets a colour on the view, runs the update and reads the storage back. Tags and
 * attachments must take the colour, while plain text and malformed tag values stay as they were.
 */
#include "Orvane/Core/TextView/KLPColorsHelper.h"

#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "tests/Orvane/Core/TextView/EditorTestSupport.h"
#include "tests/Orvane/Support/ModelObjects.h"

#include <gtest/gtest.h>

using namespace editor_test;
using plat::AttributedString;
using plat::Color;
using plat::ValueMap;
namespace Key = plat::AttributeKey;

namespace {

class KLPColorsHelperRecolorTest : public EditorTest {
protected:
    // Starts the tag in red, so that a recoloured tag can be told from an untouched one. The uuid
    // entry keeps two tags that touch from sharing a run.
    static ValueMap tag_attributes(const KLPTagObject& tag) {
        return {{KLPAttributeKey::custom_tag, tag.okey_value()},
                {tag.ouuid(), KLPUuidAttributeValue},
                {Key::ForegroundColor, plat::color_value(Color::named(plat::NamedColor::Red))}};
    }
};

} // namespace

TEST_F(KLPColorsHelperRecolorTest, ANoteWithoutTagsIsOnlyRedrawn) {
    use(body_text(QStringLiteral("plain text\nsecond line")));
    const AttributedString before = text();
    // Cleared beforehand, so that a true value afterwards comes from the update.
    view->ns_view->setNeedsDisplay(false);
    view->link_color = Color::srgb(0, 0, 1);
    KLPColorsHelper::util_updated_doc_color_preference(*view);
    EXPECT_TRUE(text().isEqualToAttributedString(before));
    EXPECT_TRUE(view->ns_view->needsDisplay());
    EXPECT_EQ(controller->calls, QStringList{"hide_suggestion_window()"});
    EXPECT_EQ(plat::color_of(view->link_attributes.value(Key::ForegroundColor)), view->link_color)
        << "links take the new colour";
}

TEST_F(KLPColorsHelperRecolorTest, TagsTakeTheNoteColourRunByRun) {
    const auto first = make_tag(QStringLiteral("#one"));
    const auto second = make_tag(QStringLiteral("#two"));
    const auto attachment = std::make_shared<CountingAttachment>();
    // Two tags side by side, a "custom_tag" that is no dictionary, an attachment.
    use(concat({AttributedString(QStringLiteral("#one"), tag_attributes(*first)),
                AttributedString(QStringLiteral("#two"), tag_attributes(*second)),
                body_text(QStringLiteral(" #odd"), KLPAttributeKey::custom_tag, QStringLiteral("name")),
                AttributedString::attributedStringWithAttachment(attachment, body)}));
    // “#one” takes 0 to 3, “#two” 4 to 7 and “ #odd” 8 to 12, so 9 lies inside the odd run; the
    // attachment sits at 13.
    const ValueMap odd = storage().attributesAtIndex(9);
    const Color green = Color::srgb(0, 1, 0);
    view->note_color = green;

    KLPColorsHelper::util_updated_doc_color_preference(*view);
    for (const auto& [at, tag] : {std::pair{0, first}, std::pair{4, second}}) {
        plat::Range run;
        const ValueMap a = storage().attributesAtIndex(at, &run);
        // A run of 4 at each start shows that giving both tags the same colour neither merged nor
        // split them.
        EXPECT_EQ(run, plat::Range(at, 4)) << "two runs";
        EXPECT_EQ(plat::color_of(a.value(Key::ForegroundColor)), green);
        EXPECT_EQ(a.value(KLPAttributeKey::custom_tag).value(QStringLiteral("name")).to_string(),
                  tag->name());
        // The uuid entry must outlast the update: the colour is set beside the other attributes
        // and does not replace them.
        EXPECT_EQ(a.value(tag->ouuid()).to_string(), KLPUuidAttributeValue);
    }
    EXPECT_EQ(storage().attributesAtIndex(9), odd) << "a value that is no dictionary is left alone";
    EXPECT_EQ(attachment->color_updates, 1);
    // The attachment is told of the colour once and must not take it for a change of theme.
    EXPECT_EQ(attachment->theme_updates, 0);
}

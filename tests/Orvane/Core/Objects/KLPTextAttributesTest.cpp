/*
 * Pins how list, quote and code-block lines are told apart in attributed text: by a paragraph
 * style whose class stands for the kind, and by attribute keys named after it. Two tests check the
 * mappings from type numbers to style classes and to key names. The other two put such attributes
 * on strings and check what the text makes of them: neighbouring lines and headings that stay
 * separate runs, kinds that survive an archive, and a clean-up that leaves a line plain.
 */
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/MutableAttributedString.h"
#include "tests/Orvane/Support/ModelObjects.h"
#include "tests/Support/ResultAssertions.h"

#include <gtest/gtest.h>

using plat::Value;
using plat::ValueMap;
namespace Key = KLPAttributeKey;

namespace {

// The three attributes of a list, quote or code-block line.
ValueMap line_attributes(unsigned type) {
    // The kind is stored three times: as a number under the shared list key, as a number under the
    // key of its own kind, and as the class of the paragraph style. A line reads as plain only
    // once all three are gone.
    return {{Key::custom_list, int(type)},
            {KLPTextAttributes::kind_key(type), int(type)},
            {plat::AttributeKey::ParagraphStyle, Value(KLPBaseParagraphStyle::style_for_list_type(type))}};
}

} // namespace

TEST(KLPBaseParagraphStyleTest, ClassPerListType) {
    struct Row {
        unsigned type;
        const char* class_name;
        bool quote;
    } rows[] = {
        {1, "KLPUnorderedListParagraphStyle", false}, {2, "KLPOrderedListParagraphStyle", false},
        {3, "KLPCheckboxListParagraphStyle", false},  {4, "KLPQuoteParagraphStyle", true},
        {5, "KLPCodeblockParagraphStyle", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        auto style = KLPBaseParagraphStyle::style_for_list_type(row.type);
        ASSERT_TRUE(style);
        EXPECT_EQ(style->class_name(), row.class_name);
        EXPECT_EQ(style->list_type(), row.type);
        EXPECT_EQ(style->is_quote(), row.quote);
        // Reads the kind back from the style wrapped as a Value, the form in which a text
        // attribute hands it out.
        EXPECT_EQ(KLPBaseParagraphStyle::list_type_of(Value(style)), row.type);
        // A copy keeps the class, and so the kind.
        auto copy = style->copy();
        EXPECT_EQ(KLPBaseParagraphStyle::list_type_of(Value(copy)), row.type);
        EXPECT_TRUE(copy->is_equal(*style));
    }
    // Types 1 to 5 have a style. For 0, for 6 just past the last and for 100 the result is null,
    // so callers must check the pointer before using it.
    for (unsigned type : {0u, 6u, 100u})
        EXPECT_EQ(KLPBaseParagraphStyle::style_for_list_type(type), nullptr) << type;

    EXPECT_EQ(KLPBaseParagraphStyle().list_type(), 0u);
    EXPECT_EQ(KLPListParagraphStyle().list_type(), 0u);
    EXPECT_FALSE(KLPListParagraphStyle().is_quote());
    EXPECT_EQ(KLPBaseParagraphStyle::list_type_of(Value(std::make_shared<plat::ParagraphStyle>())), 0u);
    EXPECT_EQ(KLPBaseParagraphStyle::list_type_of(Value()), 0u);
    // The number of the quote kind is passed here, yet the answer is 0: the kind is taken from a
    // style object, not from a bare number.
    EXPECT_EQ(KLPBaseParagraphStyle::list_type_of(Value(4)), 0u);
}

TEST(KLPTextAttributesTest, KeysAndLists) {
    // Types 0 and 9 name no kind and fall back to the unordered key, whereas style_for_list_type
    // gives null for 0.
    struct Row {
        unsigned type;
        const char* key;
    } kinds[] = {{0, "custom_unordered_list"}, {1, "custom_unordered_list"}, {2, "custom_ordered_list"},
                 {3, "custom_checkbox_list"},  {4, "custom_blockquote"},     {5, "custom_code_block"},
                 {9, "custom_unordered_list"}};
    for (const Row& row : kinds)
        EXPECT_EQ(KLPTextAttributes::kind_key(row.type), row.key) << row.type;

    EXPECT_EQ(KLPTextAttributes::markdown_protected_keys(),
              (QStringList{"custom_heading", "custom_code_block"}));
    // The lists are compared element by element, so a key that changes its place fails here as
    // well as one that goes missing.
    EXPECT_EQ(
        KLPTextAttributes::block_keys(),
        (QStringList{"custom_heading", "custom_tag", "custom_blockquote", "custom_note", "custom_code_block",
                     "custom_code_web", "custom_table", "custom_mathjax", "custom_chart", "custom_link"}));
    EXPECT_EQ(md_strong, "md_strong");
    EXPECT_EQ(md_code_word, "md_code_word");
}

TEST(KLPTextAttributesTest, LinesKeepTheirKindAndCleanUpToPlain) {
    // Two neighbouring lines of different kinds stay separate runs, and their
    // kinds survive an archive.
    plat::MutableAttributedString text(QStringLiteral("quote\ncode\n"));
    // The first line takes characters 0 to 5 and the second 6 to 10, line breaks included, so the
    // two ranges meet without a gap.
    text.setAttributes(line_attributes(KLPListTypeQuote), {0, 6});
    text.setAttributes(line_attributes(KLPListTypeCodeBlock), {6, 5});
    EXPECT_EQ(text.run_count(), 2u);

    auto archive = plat::archived_data(Value(std::make_shared<plat::MutableAttributedString>(text)));
    ASSERT_OK(archive);
    // The paragraph styles are classes of their own, so their names are added to those of the text
    // model for reading the archive.
    auto back = plat::unarchived_object<plat::AttributedString>(
        archive.value(), plat::text_model_archive_classes() + KLPBaseParagraphStyle::archive_class_names());
    ASSERT_OK(back);
    const plat::AttributedString& read = *back.value();
    EXPECT_EQ(KLPBaseParagraphStyle::list_type_of(read.attribute(plat::AttributeKey::ParagraphStyle, 0)), 4u);
    EXPECT_EQ(KLPBaseParagraphStyle::list_type_of(read.attribute(plat::AttributeKey::ParagraphStyle, 6)), 5u);
    EXPECT_TRUE(read.isEqualToAttributedString(text));

    // List clean-up removes the style with the keys: the line reads as plain.
    for (const QString& key : KLPTextAttributes::list_clean_keys())
        text.removeAttribute(key, {0, 6});
    EXPECT_EQ(KLPBaseParagraphStyle::list_type_of(text.attribute(plat::AttributeKey::ParagraphStyle, 0)), 0u);
    // An empty map shows that the clean-up keys cover all three entries of line_attributes for a
    // quote.
    EXPECT_TRUE(text.attributesAtIndex(0).isEmpty());
    // The clean-up stopped at the line break, so the code block from 6 on keeps its kind.
    EXPECT_EQ(KLPBaseParagraphStyle::list_type_of(text.attribute(plat::AttributeKey::ParagraphStyle, 6)), 5u);
}

TEST(KLPTextAttributesTest, UuidKeyKeepsNeighbouringHeadingsApart) {
    auto first = make_heading("Same");
    auto second = make_heading("Same");
    // The uuid itself serves as a key, with a fixed value that marks the entry. Two equal headings
    // thus differ in their keys even when their forms match.
    auto heading_attributes = [](const std::shared_ptr<KLPOutlineObject>& h) {
        ValueMap form = h->okey_value();
        form.remove("uuid"); // identical forms but for the uuid entry
        return ValueMap{{Key::custom_heading, form}, {h->ouuid(), KLPUuidAttributeValue}};
    };
    plat::MutableAttributedString text(QStringLiteral("SameSame"));
    text.setAttributes(heading_attributes(first), {0, 4});
    text.setAttributes(heading_attributes(second), {4, 4});
    EXPECT_EQ(text.run_count(), 2u);
    EXPECT_EQ(KLPTextAttributes::uuid_key(text.attributesAtIndex(0)), first->ouuid());
    EXPECT_EQ(KLPTextAttributes::uuid_key(text.attributesAtIndex(5)), second->ouuid());
    // Attributes without a uuid entry give a null string; an empty but non-null one would fail
    // here.
    EXPECT_TRUE(KLPTextAttributes::uuid_key({{Key::custom_list, 1}}).isNull());
}

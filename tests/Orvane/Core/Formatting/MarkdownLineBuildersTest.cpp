// The list and quote lines the Markdown passes build, run by run in place,
// against the plain construction they stand for: symbol (list lines only),
// tab and the text's characters, the typing attributes added over all of it
// and then the line kind's attributes. Every character must carry equal
// attributes either way, whatever runs, attachments and keys the text holds.

#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Formatting/KLPBlockQuoteHelper.h"
#include "Orvane/Core/Formatting/KLPCodeBlockHelper.h"
#include "Orvane/Core/Formatting/KLPHeadingHelper.h"
#include "Orvane/Core/Formatting/KLPListHelper.h"
#include "Orvane/Core/Formatting/KLPListTabHelper.h"
#include "Orvane/Core/Objects/KLPOutlineObject.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Utils/AttributedStringUtilities.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/MutableAttributedString.h"
#include "tests/Orvane/Core/Formatting/FormattingFixture.h"
#include "tests/Orvane/Support/MarkdownShape.h"

#include <gtest/gtest.h>

#include <QSet>

using formatting_test::body;
using plat::AttributedString;
using plat::MutableAttributedString;
using plat::Range;
using plat::ValueMap;

namespace {

MutableAttributedString reference_list_line(const AttributedString& text, unsigned list_type,
                                            const ValueMap& typing, Range range) {
    range = util_cap_range(text, range);
    MutableAttributedString line = KLPListTabHelper::util_list_tab_symbol(text, list_type, 0, range);
    if (list_type == KLPListTypeCheckbox) {
        const QString covering = text.string().mid(util_str_line_range(text.string(), range).location);
        if (covering.startsWith(QStringLiteral("\t[x")) || covering.startsWith(QStringLiteral("[x")))
            line.attribute(plat::AttributeKey::Attachment, 0)
                .to_object_as<KLPCheckboxTextAttachment>()
                ->setCheck_status(true);
    }
    line.appendAttributedString(AttributedString(QStringLiteral("\t")));
    line.appendAttributedString(text.attributedSubstringFromRange(range));
    line.addAttributes(typing, util_attr_full_range(line));
    line.addAttributes(KLPListHelper::util_list_attributes(list_type), util_attr_full_range(line));
    return line;
}

MutableAttributedString reference_quote_line(const AttributedString& text, const ValueMap& typing,
                                             Range range) {
    MutableAttributedString line(QStringLiteral("\t"));
    line.appendAttributedString(text.attributedSubstringFromRange(util_cap_range(text, range)));
    line.addAttributes(typing, util_attr_full_range(line));
    line.addAttributes(KLPBlockQuoteHelper::quote_attributes(), util_attr_full_range(line));
    return line;
}

// Each character with its attributes as text: attachments by kind and
// state (they are new objects on every call), numbers with their number.
QStringList per_character(const AttributedString& text) {
    QStringList out;
    for (plat::Index i = 0; i < text.length(); ++i) {
        const ValueMap attributes = text.attributesAtIndex(i);
        QStringList pairs;
        for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
            QString value = it.value().description();
            if (const auto number = it.value().to_object_as<KLPNumberTextAttachment>())
                value = QStringLiteral("<N %1>").arg(number->number());
            else if (it.value().to_object_as<KLPBaseTextAttachment>())
                value = markdown_shape::attachment_name(it.value());
            pairs << it.key() + u'=' + value;
        }
        out << QString(text.characterAtIndex(i)) + u' ' + pairs.join(u',');
    }
    return out;
}

void expect_same_characters(const AttributedString& built, const AttributedString& reference) {
    ASSERT_EQ(built.string(), reference.string());
    EXPECT_EQ(per_character(built), per_character(reference));
}

ValueMap bold() {
    ValueMap attributes = body();
    attributes.insert(QStringLiteral("md_strong"), true);
    return attributes;
}

// Texts that reach every branch of the builders: plain text, runs with keys
// of their own (alike, shared and not), a run with a key the line sets too,
// an attachment inside the text, text read with a pending edit in it.
struct Fixture {
    const char* name;
    MutableAttributedString text;
    Range range;
};

std::vector<Fixture> fixtures() {
    std::vector<Fixture> out;
    out.push_back({"plain", MutableAttributedString(QStringLiteral("- plain words"), body()), {2, 11}});
    {
        MutableAttributedString text(QStringLiteral("* a bold and a link word"), body());
        text.setAttributes(bold(), {4, 4});
        text.setAttributes(bold(), {15, 4}); // alike, not shared
        text.addAttribute(plat::AttributeKey::Link, QStringLiteral("https://example.com"), {20, 4});
        out.push_back({"runs of their own", text, {2, 22}});
    }
    {
        MutableAttributedString text(QStringLiteral("- styled"), body());
        text.addAttribute(
            plat::AttributeKey::ParagraphStyle,
            plat::Value(std::shared_ptr<plat::Object>(std::make_shared<plat::ParagraphStyle>())), {2, 3});
        text.addAttribute(KLPAttributeKey::custom_list, 9u, {5, 3});
        out.push_back({"keys the line sets too", text, {2, 6}});
    }
    {
        MutableAttributedString text(QStringLiteral("- see  here"), body());
        text.replaceCharactersInRange({6, 1}, AttributedString::attributedStringWithAttachment(
                                                  std::make_shared<KLPImageTextAttachment>(), body()));
        out.push_back({"an attachment in the text", text, {2, 9}});
    }
    {
        MutableAttributedString text(QStringLiteral("1. one\n2. two\n3. three"), body());
        text.replaceCharactersInRange({7, 3},
                                      AttributedString(QString(QChar(plat::AttachmentCharacter)), body()));
        text.addAttribute(plat::AttributeKey::Attachment,
                          plat::Value(std::make_shared<KLPNumberTextAttachment>()), {7, 1});
        text.attribute(plat::AttributeKey::Attachment, 7)
            .to_object_as<KLPNumberTextAttachment>()
            ->setNumber(6);
        out.push_back({"after a numbered line, with a pending edit", text, {15, 5}});
    }
    out.push_back({"checked box", MutableAttributedString(QStringLiteral("[x] done"), body()), {4, 4}});
    out.push_back({"checked box after a tab",
                   MutableAttributedString(QStringLiteral("a\n\t[x] done"), body()),
                   {7, 4}});
    out.push_back(
        {"capital X stays open", MutableAttributedString(QStringLiteral("[X] no"), body()), {4, 2}});
    {
        // The text's run goes on past the item; the next item's run starts
        // right after it.
        MutableAttributedString text(QStringLiteral("- plain\n- next"), body());
        text.setAttributes(bold(), {8, 6});
        out.push_back({"a plain item before a run of its own", text, {2, 5}});
    }
    {
        MutableAttributedString text(QStringLiteral("- half bold"), body());
        text.setAttributes(bold(), {7, 4});
        out.push_back({"a run of its own at the item's end", text, {2, 9}});
    }
    {
        // The text is rewritten along with the lead: all of it, wherever
        // the text's gap stands, and nothing after it.
        MutableAttributedString text(QStringLiteral("- ") + QStringLiteral("long words ").repeated(40) +
                                         QStringLiteral("tail"),
                                     body());
        text.replaceCharactersInRange({200, 5}, QStringLiteral("WORDS"));
        out.push_back({"a long item with a pending edit inside it, before more text", text, {2, 436}});
    }
    out.push_back({"range past the end", MutableAttributedString(QStringLiteral("- end"), body()), {2, 100}});
    out.push_back({"empty range", MutableAttributedString(QStringLiteral("- "), body()), {2, 0}});
    return out;
}

// The runs of a text: their ranges, and which of them carry equal
// dictionaries (attachments are new objects on every call).
QStringList run_ranges(const AttributedString& text) {
    QStringList out;
    text.enumerateAttributesInRange({0, text.length()}, 0, [&](const ValueMap&, Range run, bool&) {
        out << QStringLiteral("%1+%2").arg(run.location).arg(run.length);
    });
    return out;
}

// The list line of `range` put in place of it and of the lead in front of
// it (the line's characters before it; none when `keep_lead`), as the
// standard pass does: in place where the builder takes the text, else built
// and put in.
MutableAttributedString listed_in_place(MutableAttributedString text, unsigned list_type, Range range,
                                        const ValueMap& shared, const ValueMap& symbol, bool keep_lead,
                                        bool* in_place) {
    range = util_cap_range(text, range);
    const plat::Index line_start = util_str_line_range(text.string(), range).location;
    const Range lead = keep_lead ? Range{range.location, 0} : Range{line_start, range.location - line_start};
    const MutableAttributedString before = text;
    *in_place =
        KLPListHelper::util_make_plain_markdown_list(text, list_type, lead, range, shared, symbol) != nullptr;
    if (*in_place)
        return text;
    // Refused: the text is as it was.
    EXPECT_EQ(text.string(), before.string());
    EXPECT_EQ(per_character(text), per_character(before));
    text.replaceCharactersInRange(
        {lead.location, range.max() - lead.location},
        KLPListHelper::util_create_markdown_list(text, list_type, 1, {}, false, range, &shared, &symbol));
    return text;
}

} // namespace

TEST(MarkdownLineBuilders, ListLinesMatchThePlainConstruction) {
    ValueMap with_attachment = body();
    with_attachment.insert(plat::AttributeKey::Attachment,
                           plat::Value(std::make_shared<KLPImageTextAttachment>()));
    for (const ValueMap& typing : {body(), ValueMap(), with_attachment}) {
        SCOPED_TRACE(typing.size());
        for (const unsigned list_type : {unsigned(KLPListTypeUnordered), unsigned(KLPListTypeOrdered),
                                         unsigned(KLPListTypeCheckbox), 7u}) {
            SCOPED_TRACE(list_type);
            const ValueMap shared = KLPListHelper::util_list_line_attributes(list_type, typing);
            const ValueMap symbol = KLPListHelper::util_list_symbol_attributes(shared);
            for (Fixture& fixture : fixtures()) {
                SCOPED_TRACE(fixture.name);
                const MutableAttributedString reference =
                    reference_list_line(fixture.text, list_type, typing, fixture.range);
                expect_same_characters(KLPListHelper::util_create_markdown_list(fixture.text, list_type, 1,
                                                                                typing, false, fixture.range),
                                       reference);
                expect_same_characters(KLPListHelper::util_create_markdown_list(
                                           fixture.text, list_type, 1, typing, true, fixture.range, &shared),
                                       reference);
                expect_same_characters(KLPListHelper::util_create_markdown_list(fixture.text, list_type, 1,
                                                                                typing, false, fixture.range,
                                                                                &shared, &symbol),
                                       reference);
            }
        }
    }
}

// The pass makes a plain item's line in place rather than building it: the
// text comes out with the same characters, attributes and runs as when the
// line built by util_create_markdown_list is put in place of the item,
// whether the lead goes or stays, and a text the builder refuses stays as
// it was.
TEST(MarkdownLineBuilders, ListLinesMadeInPlaceMatchTheBuiltLines) {
    int made_in_place = 0;
    int refused = 0;
    for (const bool keep_lead : {false, true}) {
        SCOPED_TRACE(keep_lead ? "lead kept" : "lead dropped");
        for (const unsigned list_type : {unsigned(KLPListTypeUnordered), unsigned(KLPListTypeOrdered),
                                         unsigned(KLPListTypeCheckbox), 7u}) {
            SCOPED_TRACE(list_type);
            const ValueMap shared = KLPListHelper::util_list_line_attributes(list_type, body());
            const ValueMap symbol = KLPListHelper::util_list_symbol_attributes(shared);
            for (Fixture& fixture : fixtures()) {
                SCOPED_TRACE(fixture.name);
                bool in_place = false;
                const MutableAttributedString made = listed_in_place(fixture.text, list_type, fixture.range,
                                                                     shared, symbol, keep_lead, &in_place);
                (in_place ? made_in_place : refused) += 1;
                const Range range = util_cap_range(fixture.text, fixture.range);
                const plat::Index line_start =
                    keep_lead ? range.location : util_str_line_range(fixture.text.string(), range).location;
                MutableAttributedString built = fixture.text;
                built.replaceCharactersInRange({line_start, range.max() - line_start},
                                               KLPListHelper::util_create_markdown_list(
                                                   fixture.text, list_type, 1, body(), false, range));
                expect_same_characters(made, built);
                EXPECT_EQ(run_ranges(made), run_ranges(built));
            }
        }
    }
    // Both roads were taken.
    EXPECT_GT(made_in_place, 0);
    EXPECT_GT(refused, 0);
}

TEST(MarkdownLineBuilders, QuoteLinesMatchThePlainConstruction) {
    for (const ValueMap& typing : {body(), ValueMap(), bold()}) {
        SCOPED_TRACE(typing.size());
        const ValueMap shared = KLPBlockQuoteHelper::util_quote_line_attributes(typing);
        for (Fixture& fixture : fixtures()) {
            SCOPED_TRACE(fixture.name);
            const MutableAttributedString reference =
                reference_quote_line(fixture.text, typing, fixture.range);
            expect_same_characters(
                KLPBlockQuoteHelper::util_create_markdown_quote(fixture.text, 1, typing, fixture.range),
                reference);
            expect_same_characters(KLPBlockQuoteHelper::util_create_markdown_quote(fixture.text, 1, typing,
                                                                                   fixture.range, &shared),
                                   reference);
        }
    }
}

// Code blocks take one dictionary for every character, made once per pass:
// the code-block attributes with the typing attributes added over them as
// the text adds attributes (a typing key wins, a null value takes the key
// away).
TEST(MarkdownLineBuilders, CodeBlocksMatchThePlainConstruction) {
    ValueMap overriding = body();
    overriding.insert(KLPAttributeKey::custom_list, 9);
    ValueMap removing = body();
    removing.insert(KLPAttributeKey::custom_code_block, plat::Value());
    const struct {
        const char* name;
        QString fenced; // the rule's code group: between the fences
        QString code;   // the block's characters
    } blocks[] = {
        {"lines", QStringLiteral("```\nx = 1\ny = 2\n```"), QStringLiteral("\tx = 1\n\ty = 2\n")},
        {"a word on the fence's line", QStringLiteral("```demo\nx```"), QStringLiteral("\tdemo\n\tx")},
        {"no code", QStringLiteral("``` ```"), QStringLiteral("\t")},
        {"carriage returns", QStringLiteral("```\r\ny\r\n```"), QStringLiteral("\ty\r\n")},
    };
    for (const ValueMap& typing : {body(), ValueMap(), overriding, removing}) {
        SCOPED_TRACE(typing.size());
        const ValueMap shared = KLPCodeBlockHelper::util_code_block_line_attributes(typing);
        for (const auto& block : blocks) {
            SCOPED_TRACE(block.name);
            const MutableAttributedString text(block.fenced, body());
            const Range code{3, block.fenced.size() - 6};
            MutableAttributedString reference(block.code);
            reference.setAttributes(KLPCodeBlockHelper::code_block_attributes(), {0, reference.length()});
            reference.addAttributes(typing, {0, reference.length()});
            expect_same_characters(KLPCodeBlockHelper::util_create_markdown_code_block(text, typing, code),
                                   reference);
            expect_same_characters(
                KLPCodeBlockHelper::util_create_markdown_code_block(text, {}, code, &shared), reference);
        }
    }
}

// Runs that carry the same attributes make one run: a pass makes thousands
// of lines, and every extra run costs each later edit.
TEST(MarkdownLineBuilders, EqualNeighboursShareOneRun) {
    const MutableAttributedString text(QStringLiteral("- plain words"), body());
    const MutableAttributedString line =
        KLPListHelper::util_create_markdown_list(text, KLPListTypeUnordered, 1, body(), false, {2, 11});
    EXPECT_EQ(line.run_count(), 2u); // the symbol; the tab and the words
    const MutableAttributedString quote =
        KLPBlockQuoteHelper::util_create_markdown_quote(text, 1, body(), {2, 11});
    EXPECT_EQ(quote.run_count(), 1u);
}

// The passes give each heading its attributes from a form made once per
// level: the same dictionary a new outline object of the level gives, with a
// uuid of each heading's own.
TEST(MarkdownLineBuilders, HeadingAttributesMatchANewOutlineObjects) {
    for (const ValueMap& style : {ValueMap(), body()}) {
        SCOPED_TRACE(style.size());
        for (const unsigned outline_type : {10u, 11u, 15u, 1u}) {
            SCOPED_TRACE(outline_type);
            const KLPHeadingAttributesMaker maker(outline_type, style);
            QSet<QString> uuids;
            for (int n = 0; n < 3; ++n) {
                const ValueMap made = maker.next();
                QString uuid;
                for (auto it = made.cbegin(); it != made.cend(); ++it)
                    if (it.value() == plat::Value(KLPUuidAttributeValue))
                        uuid = it.key();
                ASSERT_TRUE(plat::is_canonical_uuid(uuid));
                uuids.insert(uuid);
                const std::shared_ptr<KLPOutlineObject> heading =
                    KLPHeadingHelper::heading_for_outline_type(outline_type);
                heading->oSetUuid(uuid);
                EXPECT_EQ(made, KLPHeadingHelper::heading_attributes_style(*heading, style));
            }
            EXPECT_EQ(uuids.size(), 3) << "each heading has a uuid of its own";
        }
    }
}

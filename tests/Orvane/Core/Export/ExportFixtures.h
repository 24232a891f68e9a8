/*
 * Builds attributed note texts piece by piece, so that export tests need neither the editor nor
 * the Markdown parser to get their input. The attribute helpers return a dictionary by value,
 * mostly starting from a font made by font(), and can be nested to combine looks. Doc appends
 * strings and attachments in call order, each with one such dictionary, and hands over the joined
 * text at the end. The attachment helpers make the symbols, notes and tables that go into
 * Doc::attach and Doc::item.
 */
#pragma once

// Formatted note texts built straight from the attributes the Markdown
// engine lays on a note: heading dictionaries, list, quote and code-block
// paragraph styles, list-symbol attachments, fonts with traits.

#include "Orvane/Core/Attachments/KLPLineTextAttachment.h"
#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Attachments/KLPNoteTextAttachment.h"
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/FontDatabase.h"
#include "Platform/Text/MutableAttributedString.h"

#include <QUrl>

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace export_test {

using plat::AttributeDictionary;
namespace Key = plat::AttributeKey;

// The traits are part of the PostScript name, so each combination is a face of its own: traits 0
// gives "Body-0", and bold or italic give another number. The point size is always 15.
inline plat::Font font(plat::FontTraits traits) {
    plat::FontFace face;
    face.postscript_name = QStringLiteral("Body-%1").arg(traits);
    face.family = QStringLiteral("Body");
    face.traits = traits;
    return plat::Font(face, 15);
}

// The body family in every face the emphasis rules reach, for tests that
// format Markdown and need the bold and italic faces to exist.
inline std::shared_ptr<plat::MemoryFontDatabase> body_fonts() {
    std::vector<plat::FontFace> faces;
    for (plat::FontTraits traits :
         {plat::FontTraits(0), plat::FontTraits(plat::BoldTrait), plat::FontTraits(plat::ItalicTrait),
          plat::FontTraits(plat::BoldTrait | plat::ItalicTrait)}) {
        // Taking the face from font() keeps the database in step with the attribute helpers: both
        // name a bold face the same way. Only the weight is added here, 9 for the two faces with
        // the bold trait and 5 for the others.
        plat::FontFace face = font(traits).face();
        face.weight = traits & plat::BoldTrait ? 9 : 5;
        faces.push_back(face);
    }
    return std::make_shared<plat::MemoryFontDatabase>(faces, QStringLiteral("Body"));
}

inline AttributeDictionary body() {
    return {{Key::Font, plat::font_value(font(0))}};
}
// `base` with one more attribute.
inline AttributeDictionary with(AttributeDictionary base, const QString& key, const plat::Value& value) {
    // The dictionary arrives by value, so the caller's own one stays as it was and calls can be
    // nested, as tag() does.
    base.insert(key, value);
    return base;
}
inline AttributeDictionary bold() {
    return {{Key::Font, plat::font_value(font(plat::BoldTrait))}};
}
inline AttributeDictionary italic() {
    return {{Key::Font, plat::font_value(font(plat::ItalicTrait))}};
}
inline AttributeDictionary bold_italic() {
    return {{Key::Font, plat::font_value(font(plat::BoldTrait | plat::ItalicTrait))}};
}
// Pass another dictionary to combine looks: struck(bold()) is bold text with a line through it.
inline AttributeDictionary struck(AttributeDictionary base = body()) {
    return with(std::move(base), Key::StrikethroughStyle, 1);
}
inline AttributeDictionary inline_code() {
    // The background colour is the one thing that sets inline code apart from body text here; the
    // font stays the plain body face.
    return with(body(), Key::BackgroundColor, plat::color_value(plat::Color()));
}
inline AttributeDictionary link(const QString& address) {
    return with(body(), Key::Link, plat::url_value(QUrl(address)));
}
// Headings carry the bold heading font, which is not emphasis.
inline AttributeDictionary heading(int level) {
    AttributeDictionary a = bold();
    // The heading level is stored with an offset of 9: level 1 becomes 10 and level 3 becomes 12.
    a.insert(KLPAttributeKey::custom_heading, plat::ValueMap{{QStringLiteral("outline_type"), 9 + level}});
    a.insert(QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301"), KLPUuidAttributeValue);
    return a;
}
inline AttributeDictionary tag() {
    return with(with(body(), KLPAttributeKey::custom_tag, plat::ValueMap{{QStringLiteral("tag"), "#todo"}}),
                QStringLiteral("9C5B94B1-35AD-49BB-B118-8E8FC24ABF80"), KLPUuidAttributeValue);
}

// The attributes of a line of list type 1 to 5; lists nest by head indent
// (36 points a level, the first at 28).
inline AttributeDictionary block(unsigned list_type, double head_indent = 28,
                                 AttributeDictionary base = body()) {
    auto style = KLPBaseParagraphStyle::style_for_list_type(list_type);
    style->setHeadIndent(head_indent);
    // The list type is recorded three times: under the general list key, under the key of its own
    // kind and in the paragraph style. Keep the three equal, or the line describes two kinds of
    // block at once.
    base.insert(KLPAttributeKey::custom_list, list_type);
    base.insert(KLPTextAttributes::kind_key(list_type), list_type);
    base.insert(Key::ParagraphStyle, plat::Value(std::shared_ptr<plat::ParagraphStyle>(style)));
    return base;
}
// Quotes are drawn in an italic face of their own.
inline AttributeDictionary quote() {
    return block(KLPListTypeQuote, 28, italic());
}
inline AttributeDictionary code() {
    return block(KLPListTypeCodeBlock);
}

// A text put together piece by piece.
class Doc {
public:
    Doc& add(const QString& text, const AttributeDictionary& attributes = body()) {
        m_text.appendAttributedString(plat::AttributedString(text, attributes));
        return *this;
    }
    // The attachment takes one place in the text and carries the given attributes, so a list
    // symbol gets its line's paragraph style this way.
    Doc& attach(std::shared_ptr<plat::TextAttachment> attachment,
                const AttributeDictionary& attributes = body()) {
        m_text.appendAttributedString(
            plat::AttributedString::attributedStringWithAttachment(attachment, attributes));
        return *this;
    }
    // A list line: symbol, tab, text and line end, all in the line's attributes.
    Doc& item(std::shared_ptr<KLPListSymbolTextAttachment> symbol, const QString& text,
              const AttributeDictionary& line) {
        // The symbol must come first and the tab second. item(number(3), "three", block(2)) adds
        // the symbol and then "\tthree\n"; the line end is added for the last item too.
        attach(std::move(symbol), line);
        return add(u'\t' + text + u'\n', line);
    }
    // The reference points into this Doc. A test that calls it on a temporary Doc has to copy the
    // result within the same statement, because the temporary is gone after it.
    const plat::MutableAttributedString& text() const { return m_text; }

private:
    plat::MutableAttributedString m_text;
};

inline std::shared_ptr<KLPDashTextAttachment> dash() {
    return std::make_shared<KLPDashTextAttachment>();
}
inline std::shared_ptr<KLPNumberTextAttachment> number(int n) {
    auto symbol = std::make_shared<KLPNumberTextAttachment>();
    // Nothing counts the items: each caller gives the number it wants, which lets a list start at
    // 3 or go on after a nested one.
    symbol->setNumber(n);
    return symbol;
}
inline std::shared_ptr<KLPCheckboxTextAttachment> checkbox(bool checked) {
    auto symbol = std::make_shared<KLPCheckboxTextAttachment>();
    symbol->setCheck_status(checked);
    return symbol;
}
inline std::shared_ptr<KLPNoteTextAttachment> note(const QString& text) {
    auto attachment = std::make_shared<KLPNoteTextAttachment>();
    // The inner note is plain text without attributes.
    attachment->setNote_text(plat::AttributedString(text));
    return attachment;
}
inline std::shared_ptr<KLPSimpleTableViewTextAttachment>
table(std::initializer_list<const char*> headers,
      std::initializer_list<std::initializer_list<const char*>> rows) {
    // Turns one row of C strings into a value list; the header and each row go through it.
    // table({"A"}, {{"1"}}) therefore gives the headers ["A"] and the rows [["1"]]. Row lengths
    // are not compared with the header.
    const auto cells = [](std::initializer_list<const char*> texts) {
        plat::ValueList list;
        for (const char* text : texts)
            list << plat::Value(text);
        return list;
    };
    plat::ValueList row_list;
    for (const auto& row : rows)
        row_list.append(plat::Value(cells(row)));
    const plat::ValueList header_cells = cells(headers);
    auto attachment = std::make_shared<KLPSimpleTableViewTextAttachment>();
    attachment->populate_josn(
        {{QStringLiteral("headers"), header_cells}, {QStringLiteral("rows"), row_list}});
    return attachment;
}

// The attachment placeholder as a one-character string, for joining into expected texts.
inline const QString obj = QString(plat::AttachmentCharacter);

} // namespace export_test

// Word documents (.docx) imported into a note, read from any bytes.
#include "FuzzDriver.h"
#include "FuzzWordParts.h"

#include "Platform/Text/RichTextReader.h"
#include "Platform/Text/TextAttachment.h"

namespace {

// The order is part of the input format: the same list splits a seed into parts and joins the
// fuzzer's bytes into an archive. Reordering it would put the text of existing inputs under other
// part names.
const QList<QByteArray> kParts{"word/document.xml",  "word/_rels/document.xml.rels",
                               "word/numbering.xml", "word/styles.xml",
                               "_rels/.rels",        "word/media/image1.png"};

} // namespace

QList<QByteArray> larkspan_fuzz_seeds() {
    const QByteArray archive = KLPWordWriter::docx(fuzz_word::sample_document()).value_or(QByteArray());
    // The handwritten seed follows the order of kParts: the document, two breaks with nothing
    // between them for empty relationships, then numbering and styles. Its second paragraph
    // reaches its list in steps: style L names list 2, which builds on abstract list 1, whose
    // level 0 is decimal until the override turns it into a bullet. Style T is named "heading 3"
    // and is based on itself, so following its ancestors must end despite the loop.
    return {
        archive,
        fuzz_word::parts_of(archive, kParts),
        // A heading by its style's name, a list through its style, a field
        // link, deleted text and an override that redefines a level.
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
        "<w:p><w:pPr><w:pStyle w:val=\"T\"/></w:pPr><w:r><w:t>H</w:t></w:r></w:p><w:p><w:pPr><w:pStyle "
        "w:val=\"L\"/></w:pPr><w:r><w:fldChar w:fldCharType=\"begin\"/><w:instrText>HYPERLINK \"http://a\""
        "</w:instrText><w:fldChar w:fldCharType=\"separate\"/><w:t>x</w:t><w:fldChar w:fldCharType=\"end\"/>"
        "</w:r><w:del><w:r><w:delText>d</w:delText></w:r></w:del></w:p></w:body></w:document>" +
            fuzz_word::kPartBreak + fuzz_word::kPartBreak +
            "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
            "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/></w:lvl>"
            "</w:abstractNum><w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/><w:lvlOverride w:ilvl=\"0\">"
            "<w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/></w:lvl></w:lvlOverride></w:num></w:numbering>" +
            fuzz_word::kPartBreak +
            "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:style "
            "w:styleId=\"T\"><w:name w:val=\"heading 3\"/><w:basedOn w:val=\"T\"/></w:style><w:style "
            "w:styleId=\"L\"><w:pPr><w:numPr><w:numId w:val=\"2\"/></w:numPr></w:pPr></w:style></w:styles>",
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::start(true);
    plat::RichTextReadOptions options;
    // An empty attachment is enough to take the reader down its attachment path for tables; the
    // picture callback below does the same for images.
    options.table_attachment = [](const plat::RichTextTable&) {
        return std::make_shared<plat::TextAttachment>();
    };
    options.picture_attachment = [](const plat::RichTextPicture&) {
        return std::make_shared<plat::TextAttachment>();
    };
    // The input is the parts' text, packed into an archive here, so mutations land in the XML
    // itself. A document that can't be read is an accepted result.
    auto text = plat::read_docx(fuzz_word::archive_of(fuzz_support::bytes(data, size), kParts), options);
    if (text)
        (void)text.value().string().size();
    return 0;
}

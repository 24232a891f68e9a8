// OpenDocument text (.odt) imported into a note, read from any bytes.
#include "FuzzDriver.h"
#include "FuzzWordParts.h"

#include "Platform/Text/RichTextReader.h"
#include "Platform/Text/TextAttachment.h"

namespace {

// Shared by the seeds and the fuzz entry, so that a seed made of parts is taken apart with the
// same names in the same order.
const QList<QByteArray> kParts{"content.xml", "styles.xml", "Pictures/image1.png"};

} // namespace

// Gives three shapes of input: a whole archive, the parts taken from it, and bare XML with no
// archive around it. If the writer fails, the archive is an empty array and the XML seed still
// gives the mutator something to work on.
QList<QByteArray> larkspan_fuzz_seeds() {
    const QByteArray archive = KLPWordWriter::odt(fuzz_word::sample_document()).value_or(QByteArray());
    return {
        archive,
        fuzz_word::parts_of(archive, kParts),
        // Lists that go on with another's numbers, repeated cells and
        // spaces, header rows, nested frames.
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
        "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><office:body><office:text>"
        "<text:list xml:id=\"a\"><text:list-item text:start-value=\"4\"><text:p>x<text:s text:c=\"3\"/>y"
        "</text:p></text:list-item></text:list><text:list text:continue-list=\"a\"><text:list-header>"
        "<text:h>z</text:h></text:list-header></text:list><table:table><table:table-header-rows>"
        "<table:table-row><table:table-cell table:number-columns-repeated=\"9\"/></table:table-row>"
        "</table:table-header-rows></table:table><text:p><draw:frame><draw:frame><draw:image "
        "xlink:href=\"Pictures/image1.png\"/></draw:frame></draw:frame></text:p>"
        "</office:text></office:body></office:document-content>",
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::start(true);
    plat::RichTextReadOptions options;
    // The reader asks its caller for the attachments. A blank one is enough here, since the
    // fuzzing is aimed at the reading and not at how a table is shown.
    options.table_attachment = [](const plat::RichTextTable&) {
        return std::make_shared<plat::TextAttachment>();
    };
    options.picture_attachment = [](const plat::RichTextPicture&) {
        return std::make_shared<plat::TextAttachment>();
    };
    // The input goes through archive_of first, so mutations can act on the parts' own bytes rather
    // than only on a zipped form.
    auto text = plat::read_odt(fuzz_word::archive_of(fuzz_support::bytes(data, size), kParts), options);
    // A refused document is as good a result as a read one, so the value is touched only on
    // success. Nothing is compared: only a crash, a time-out or too much memory fails an input.
    if (text)
        (void)text.value().string().size();
    return 0;
}

// Word 97 documents (.doc) imported into a note, read from any bytes. The
// streams of a compound file lie in its sectors as they are, so mutations
// of a whole file reach the file information block, the piece table, the
// formatting pages, the style sheet and the list tables.
#include "FuzzDriver.h"
#include "FuzzWordParts.h"

#include "Platform/Text/RichTextReader.h"
#include "Platform/Text/TextAttachment.h"

QList<QByteArray> larkspan_fuzz_seeds() {
    const QByteArray document = KLPWordWriter::doc(fuzz_word::sample_document());
    // The same document cut short, and its header alone.
    return {document, document.left(document.size() / 2), document.left(512)};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::start(true);
    plat::RichTextReadOptions options;
    options.mark_quotes = size % 2 == 0;
    options.table_attachment = [](const plat::RichTextTable&) {
        return std::make_shared<plat::TextAttachment>();
    };
    auto text = plat::read_doc(fuzz_support::bytes(data, size), options);
    if (text)
        (void)text.value().string().size();
    return 0;
}

// RTF pasted or imported into a note, read from any bytes.
#include "FuzzDriver.h"

#include "Platform/Text/RichTextReader.h"
#include "Platform/Text/TextAttachment.h"

// The second seed declares code page 932 and ends on \'82, a lead byte with no second byte after
// it. The third opens 5000 nested groups and closes none.
QList<QByteArray> larkspan_fuzz_seeds() {
    return {
        "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fswiss Helvetica;}}{\\colortbl;\\red255\\green0\\blue0;}"
        "{\\info{\\title t}}{\\*\\expandedcolortbl;;}\\f0\\fs24\\b bold\\b0 \\i it\\i0 \\cf1 red\\cf0 "
        "caf\\'e9 \\u8364?\\par"
        "\\pard\\ls1\\ilvl0{\\listtext\\tab \\u8226 \\tab}Item\\par"
        "{\\field{\\*\\fldinst{HYPERLINK \"https://x\"}}{\\fldrslt{link}}}\\par"
        "\\trowd\\cellx100\\intbl a\\cell b\\cell\\row\\pard{\\pict\\pngblip\\bin4 abcd}end}",
        "{\\rtf1\\ansicpg932 \\'82\\'a0\\'82}", "{\\rtf1 " + QByteArray(5000, '{') + "x"};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::start(true);
    plat::RichTextReadOptions options;
    // The low bit of the first byte decides whether tables get an attachment. '{' is 123, which is
    // odd, so the seeds run without the callback.
    if (size > 0 && data[0] % 2 == 0)
        options.table_attachment = [](const plat::RichTextTable&) {
            return std::make_shared<plat::TextAttachment>();
        };
    // Most inputs get the header, so that the body is what varies.
    QByteArray input = fuzz_support::bytes(data, size);
    // '\' is 92, a multiple of 4, so an input that already begins with "{\" is not given a second
    // header.
    if (size > 1 && data[1] % 4 != 0)
        input.prepend("{\\rtf1 ");
    auto text = plat::read_rtf(input, options);
    if (text)
        (void)text.value().string().size();
    return 0;
}

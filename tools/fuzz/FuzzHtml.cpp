// HTML pasted or imported into a note, read from any bytes.
#include "FuzzDriver.h"

#include "Platform/Text/RichTextReader.h"
#include "Platform/Text/TextAttachment.h"

QList<QByteArray> larkspan_fuzz_seeds() {
    // The second seed opens 3000 elements and closes none, for deep nesting. The third has
    // character references: a named one, one beyond 16 bits, a zero and an unknown name.
    return {"<html><head><title>t</title><style>p{}</style><script>x()</script></head><body>"
            "<h1>Head</h1><p>a <b>b</b> <i>i</i> <a href=\"https://x\">l</a> <span "
            "style=\"color:red;font-size:2em\">c</span></p>"
            "<ul><li>one<ol start=\"9\"><li>two</li></ol></li></ul><pre> k  k</pre>"
            "<table><thead><tr><th>A</th></tr></thead><tr><td>1</td><td>2</td></tr></table></body></html>",
            QByteArray("<div>").repeated(3000),
            "<p>&amp;&#x1F600;&#0;&bogus;</p><br/><font color=\"#fff\">x</font>"};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::start(true);
    // The first byte picks the table form: '<' is 60, even, so these seeds get attachments, while
    // an input starting with 'a', 97, or an empty one gets tables as text.
    plat::RichTextReadOptions options;
    // Half the runs make table attachments, half tables as text.
    if (size > 0 && data[0] % 2 == 0)
        options.table_attachment = [](const plat::RichTextTable&) {
            return std::make_shared<plat::TextAttachment>();
        };
    auto text = plat::read_html(fuzz_support::bytes(data, size), options);
    if (text)
        (void)text.value().string().size();
    return 0;
}

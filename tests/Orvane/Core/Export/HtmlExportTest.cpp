// The HTML page of a note: what its attachments and blocks become, and that
// nothing a note holds can put markup of its own into the page.

#include "ExportFixtures.h"

#include "Orvane/Core/Attachments/KLPFileTextAttachment.h"
#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Export/KLPHtmlExportHelper.h"
#include "Orvane/Core/Export/KLPRTFExporter.h"
#include "Platform/Foundation/FileWrapper.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

using namespace export_test;

namespace {

// A blue picture of 3 by 2 pixels, encoded in memory. The embedding tests call this again to work
// out the expected base64 or hex, so they depend on equal pixels being encoded to equal bytes each
// time.
QByteArray png() {
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The name matters in mode 2 only, where the asset path is made from it: "my photo.png" is
// expected as "assets/my_photo.png".
std::shared_ptr<KLPImageTextAttachment> picture(const QString& name) {
    return std::make_shared<KLPImageTextAttachment>(plat::FileWrapper::regular_file(png(), name));
}

// Exports a text and returns the page as a string. Mode 0 is expected to leave pictures and files
// out, mode 1 to embed pictures as base64, and mode 2 to refer to them under "assets/". A failed
// export is recorded as a test failure but still returns an empty string, so the caller's checks
// run on and fail as well.
QString page(const plat::AttributedString& text, int mode = 0, const QString& title = {},
             std::optional<plat::Color> color = std::nullopt) {
    KLPHtmlExportInfo info;
    info.attr = text;
    info.html_attachment_embed = mode;
    info.title = title;
    info.color = color;
    plat::Error error;
    const std::optional<QByteArray> data = KLPHtmlExportHelper::util_generate_html(info, &error);
    EXPECT_TRUE(data);
    return QString::fromUtf8(data.value_or(QByteArray()));
}

// What is expected between a checkbox and its text, in place of the tab that Doc::item writes
// there.
const QString space = QStringLiteral("<span class=\"Apple-converted-space\">\u00a0</span>");

} // namespace

TEST(HtmlExport, TextThatForgesMarkersOrHoldsMarkupStaysInertText) {
    const QString script = QStringLiteral("<script>alert(1)</script>");
    // Each piece tries another way into the page: image markers typed as text, with a script and
    // with a quote that would close an attribute, quote markers typed as text, a nested note, a
    // table header and cell, and a link address. The title passed to page() is one more.
    const plat::MutableAttributedString text =
        Doc()
            .add(QStringLiteral("convert_image_base64_start:%1:convert_image_base64_end\n").arg(script))
            .add(QStringLiteral(
                "convert_image_base64_start:x\" onerror=\"alert(2):convert_image_base64_end\n"))
            .add(QStringLiteral("convert_paragraph_startconvert_quote%1convert_paragraph_end\n").arg(script))
            .attach(note(QStringLiteral("<script>alert(3)</script>")))
            .add(QStringLiteral("\n"))
            .attach(table({"<img src=x onerror=alert(4)>"}, {{"<b>cell</b>"}}))
            .add(QStringLiteral("\n"))
            .add(QStringLiteral("link"), link(QStringLiteral("javascript:alert(5)")))
            .text();
    // The modes treat attachments differently, so the same text has to stay inert in all three.
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        const QString html = page(text, mode, QStringLiteral("<script>t</script>"));
        EXPECT_FALSE(html.contains(QStringLiteral("<script"), Qt::CaseInsensitive)) << html.toStdString();
        EXPECT_FALSE(html.contains(QStringLiteral("<img src=x")));
        // The check includes the raw quote on purpose. The word "onerror=" may remain as readable
        // text, but followed by a real quote it could be an attribute.
        EXPECT_FALSE(html.contains(QStringLiteral("onerror=\"")));
        EXPECT_FALSE(html.contains(QStringLiteral("<b>cell")));
        // Here the address has to vanish altogether, not just be escaped, since an escaped address
        // would still work inside an href.
        EXPECT_FALSE(html.contains(QStringLiteral("javascript:")));
        // The text holds no quote block, so a blockquote element could only come from the typed
        // markers.
        EXPECT_FALSE(html.contains(QStringLiteral("<blockquote")));
        // The forged texts are still there to read, escaped.
        EXPECT_TRUE(html.contains(QStringLiteral("convert_image_base64_start:&lt;script&gt;alert(1)")));
        EXPECT_TRUE(html.contains(QStringLiteral("[&lt;script&gt;alert(3)&lt;/script&gt;]")));
        EXPECT_TRUE(html.contains(QStringLiteral("<th>&lt;img src=x onerror=alert(4)&gt;</th>")));
        EXPECT_TRUE(html.contains(QStringLiteral("<td>&lt;b&gt;cell&lt;/b&gt;</td>")));
        EXPECT_TRUE(html.contains(QStringLiteral("<title>&lt;script&gt;t&lt;/script&gt;</title>")));
    }
}

TEST(HtmlExport, MarkerPayloadsOfNoKnownFormWriteNothing) {
    const KLPHtmlMarkers markers = KLPHtmlMarkers::random();
    // Wraps a payload in the real start and end marks of this export, so that the form of the
    // payload alone decides what happens to it.
    const auto mark = [&](const QString& payload) {
        return markers.attachment_start() + payload + markers.attachment_end();
    };
    // The three payloads are filled in by a single arg() call, which makes one pass. Chained calls
    // would search the text already inserted for placeholders, and the second payload has percent
    // signs of its own.
    const QString html =
        QStringLiteral("<p>a%1b%2c%3d</p>")
            .arg(mark(QStringLiteral("x\" onerror=\"alert(1)")),
                 mark(QStringLiteral("convert_image_textbundle%%%")), mark(QStringLiteral("QUJD")));
    const QString out =
        KLPHtmlExportHelper::util_tagged_images_to_html(html, QStringLiteral("assets"), markers);
    // The first two payloads disappear together with their marks, which leaves "a", "b" and "c"
    // side by side. The third consists of base64 characters only and becomes an embedded PNG
    // between "c" and "d".
    EXPECT_EQ(out, QStringLiteral("<p>abc<img src=\"data:image/png;base64,QUJD\" />d</p>"));
    // Marks of another export (another nonce) are only text.
    const KLPHtmlMarkers other = KLPHtmlMarkers::random();
    EXPECT_NE(other.nonce, markers.nonce);
    // With marks it does not know, the function has to return its input unchanged, payloads
    // included.
    EXPECT_EQ(KLPHtmlExportHelper::util_tagged_images_to_html(html, QStringLiteral("assets"), other), html);
}

TEST(HtmlExport, AttachmentsListsAndBlocksBecomeTheirHtml) {
    // One note and its mode. Each string in expected must occur somewhere in the page, and no
    // string in absent may occur from the body tag on.
    struct Case {
        const char* name;
        plat::MutableAttributedString text;
        int mode;
        QStringList expected;
        QStringList absent;
    };
    // Two cases share this attachment. Mode 0 must drop it, and mode 2 must link to it with the
    // space in its name turned into an underscore.
    auto file =
        std::make_shared<KLPFileTextAttachment>(plat::FileWrapper::regular_file("%PDF", "my report.pdf"));
    // Some rules the cases fix by example. A list whose first number is 3 gets start="3", while
    // one that begins at 1 gets no start. An item indented to 72 after items at 28 opens a list
    // inside the item before it, and number 3 then continues the outer list. Code lines lose their
    // one leading tab but keep further spaces, and a line of just a tab becomes an empty line. The
    // name "../../<b>x.png" loses its folders and has its brackets escaped.
    const Case cases[] = {
        {"ticked and open checkboxes",
         Doc().item(checkbox(true), "done", block(3)).item(checkbox(false), "open", block(3)).text(),
         0,
         {QStringLiteral("<ul class=\"checklist\"><li><input type=\"checkbox\" checked disabled>") + space +
          QStringLiteral("done</li>\n<li><input type=\"checkbox\" disabled>") + space +
          QStringLiteral("open</li></ul>")},
         {QStringLiteral("\t"), QStringLiteral("<p>")}},
        // Lists are lists to every reader of the page, not paragraphs that
        // start with a dash or a number.
        {"numbered and bullet items",
         Doc().item(number(3), "three", block(2)).item(dash(), "dash", block(1)).text(),
         0,
         {QStringLiteral("<ol start=\"3\"><li>three</li></ol>\n<ul><li>dash</li></ul>")},
         {QStringLiteral("<p>"), QStringLiteral("Apple-converted-space")}},
        {"a nested list inside its item, numbers going on after it",
         Doc()
             .item(number(1), "one", block(2))
             .item(number(2), "two", block(2))
             .item(dash(), "sub", block(1, 72))
             .item(number(3), "three", block(2))
             .add("after")
             .text(),
         0,
         {QStringLiteral("<ol><li>one</li>\n<li>two\n<ul><li>sub</li></ul></li>\n<li>three</li></ol>\n"
                         "<p>after</p>")},
         {}},
        {"a table stands outside paragraphs",
         Doc().add("before\n").attach(table({"A"}, {{"1"}})).add("\nafter").text(),
         0,
         {QStringLiteral("<p>before</p>\n<table><thead><tr><th>A</th></tr></thead>"),
          QStringLiteral("</table>\n<p>after</p>")},
         {QStringLiteral("<p><table"), QStringLiteral("</table></p>")}},
        {"inline code",
         Doc().add("call ").add("f(<b>)", inline_code()).text(),
         0,
         {QStringLiteral("<p>call <code>f(&lt;b&gt;)</code></p>")},
         {}},
        {"rule and nested note",
         Doc().attach(std::make_shared<KLPLineTextAttachment>()).add("\n").attach(note("  hi\n")).text(),
         0,
         {QStringLiteral("<p><hr></p>"), QStringLiteral("<p>[hi]</p>")},
         {}},
        {"two quotes",
         Doc().add("\tone\n", quote()).add("mid\n").add("\ttwo\n", quote()).add("end").text(),
         0,
         {QStringLiteral("<blockquote type=\"cite\" "
                         "class=\"kelpin_quote\"><p><i>one</i></p>\n</blockquote><br><p>mid</p>"),
          QStringLiteral("<blockquote type=\"cite\" "
                         "class=\"kelpin_quote\"><p><i>two</i></p>\n</blockquote><br><p>end</p>")},
         {QStringLiteral("convert_")}},
        {"code block at the end",
         Doc().add("\tx = 1\n\ty = 2", code()).text(),
         0,
         {QStringLiteral("<blockquote class=\"kelpin_code_block\"><pre><code>x = 1\ny = 2</code></pre>\n"
                         "</blockquote><br>")},
         {QStringLiteral("convert_")}},
        {"code block with an empty line, text after it",
         Doc().add("\tif x:\n\t\n\t    y()\n", code()).add("end").text(),
         0,
         {QStringLiteral("<pre><code>if x:\n\n    y()</code></pre>\n</blockquote><br><p>end</p>")},
         {QStringLiteral("<br></code>")}},
        {"regression: a code block right after a quote stays out of it",
         Doc().add("\tsaid\n", quote()).add("\tx\n", code()).add("end").text(),
         0,
         {QStringLiteral(
             "class=\"kelpin_quote\"><p><i>said</i></p>\n</blockquote><br><blockquote "
             "class=\"kelpin_code_block\"><pre><code>x</code></pre>\n</blockquote><br><p>end</p>")},
         {}},
        {"mode 1 embeds pictures",
         Doc().attach(picture("a.png")).text(),
         1,
         {QStringLiteral("<img src=\"data:image/png;base64,") + QString::fromLatin1(png().toBase64()) +
          QStringLiteral("\" />")},
         {}},
        {"mode 0 leaves pictures and files out",
         Doc().add("a").attach(picture("a.png")).attach(file).text(),
         0,
         {QStringLiteral("<p>a</p>")},
         {QStringLiteral("<img"), QStringLiteral("<a ")}},
        {"mode 2 refers to assets",
         Doc().attach(picture("my photo.png")).attach(file).text(),
         2,
         {QStringLiteral("<img src=\"assets/my_photo.png\" />"),
          QStringLiteral("<a href=\"assets/my_report.pdf\" />my_report.pdf</a>")},
         {}},
        {"mode 2 with a hostile file name",
         Doc().attach(picture("../../<b>x.png")).text(),
         2,
         {QStringLiteral("<img src=\"assets/&lt;b&gt;x.png\" />")},
         {QStringLiteral("..")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString html = page(c.text, c.mode);
        for (const QString& e : c.expected)
            EXPECT_TRUE(html.contains(e)) << e.toStdString() << "\n" << html.toStdString();
        // The head is cut off because its style sheet could contain a string that is barred from
        // the body, such as a tab. Without a body tag, indexOf gives -1 and mid returns the whole
        // page, so the check gets stricter rather than being skipped.
        const QString body = html.mid(html.indexOf(QStringLiteral("<body>")));
        for (const QString& a : c.absent)
            EXPECT_FALSE(body.contains(a)) << a.toStdString() << "\n" << body.toStdString();
    }
}

TEST(HtmlExport, AColouredNoteWithATitleGetsAHeaderBar) {
    const plat::MutableAttributedString text = Doc().add("x").text();
    // The ampersand in the title shows that it is escaped in both places where it appears, the
    // title element and the header bar.
    const QString coloured = page(text, 0, QStringLiteral("Plan & Do"), plat::Color::srgb(1, 0, 0));
    EXPECT_TRUE(coloured.contains(QStringLiteral("<title>Plan &amp; Do</title>")));
    // The colour value itself is not compared: this check ends just before it and the next one
    // picks up just after it.
    EXPECT_TRUE(coloured.contains(QStringLiteral("<body><div class=\"header\" style=\"background-color: ")));
    EXPECT_TRUE(coloured.contains(QStringLiteral(";\">Plan &amp; Do</div><div class=\"container\">")));
    // The line break in front ties the match to a rule that starts its own line, so another
    // selector that merely ends in "a" does not count.
    EXPECT_TRUE(coloured.contains(QStringLiteral("\na { color: ")));
    EXPECT_TRUE(coloured.contains(QStringLiteral("</div></body>")));

    // The same text with a title but no colour: the title alone must not bring up the header bar
    // or the link colour.
    const QString plain = page(text, 0, QStringLiteral("Plan"));
    EXPECT_TRUE(plain.contains(QStringLiteral("<body><div class=\"container\">")));
    EXPECT_FALSE(plain.contains(QStringLiteral("class=\"header\"")));
    EXPECT_FALSE(plain.contains(QStringLiteral("\na { color: ")));
    // The closing tag has to follow the shared style sheet directly, which proves that no colour
    // rule was added after it.
    EXPECT_TRUE(plain.contains(QStringLiteral("<style>") + KLPHtmlExportHelper::css_style() +
                               QStringLiteral("</style></head>")));
    // With an empty style sheet the check above would pass on an empty style element, so this one
    // gives it its worth.
    EXPECT_FALSE(KLPHtmlExportHelper::css_style().isEmpty());
}

TEST(RtfExport, PicturesAreEmbeddedAsUpperCaseHexPng) {
    // The byte 0x0a shows that a leading zero is kept, and 0xff that the letters are upper case.
    // The length is passed so that the array holds exactly these two bytes.
    EXPECT_EQ(KLPRTFExporter::hexadecimalRepresentation(QByteArray("\x0a\xff", 2)), QStringLiteral("0AFF"));
    EXPECT_EQ(KLPRTFExporter::hexadecimalRepresentation({}), QString());

    // The text holds the three characters with a meaning in RTF, both braces and the backslash,
    // and one letter outside ASCII.
    const QString rtf =
        KLPRTFExporter::util_export_advanced_rtf(Doc().add("a {b} \\ é\n").attach(picture("p.png")).text());
    EXPECT_TRUE(rtf.startsWith(QStringLiteral("{\\rtf1")));
    // The special characters each get a backslash in front. The letter é is U+00E9, decimal 233,
    // and the question mark after it is what a reader without Unicode support shows instead.
    EXPECT_TRUE(rtf.contains(QStringLiteral("a \\{b\\} \\\\ \\u233?")));
    const QString head = QStringLiteral("{\\*\\shppict {\\pict \\pngblip ");
    const qsizetype at = rtf.indexOf(head);
    // This has to stop the test: with -1 the cut below would start at a wrong place and compare
    // unrelated text.
    ASSERT_GE(at, 0);
    // Takes the digits between the head and the next closing brace. The head is 28 characters
    // long, so with the head at 100 and the brace at 400 the cut starts at 128 and is 272 long.
    const QString hex = rtf.mid(at + head.size(), rtf.indexOf(u'}', at) - at - head.size());
    // Equality over the whole run means that the digits must stand in one piece, without line
    // breaks or size fields among them.
    EXPECT_EQ(hex, QString::fromLatin1(png().toHex()).toUpper());
    EXPECT_FALSE(rtf.contains(QStringLiteral("_MM_Encoded_Image#")));
}

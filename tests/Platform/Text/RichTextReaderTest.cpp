// The HTML and RTF readers: what each kind of input becomes, what is left
// out (scripts, pictures, unknown destinations, unsafe links), and that
// damaged or hostile input ends quickly without a crash.

#include "Platform/Text/RichTextReader.h"

#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/ParagraphStyle.h"
#include "Platform/Text/TextAttachment.h"

#include <gtest/gtest.h>

#include <random>

using plat::AttributedString;

namespace {

// The text with each styled run written as "[flags:text]": b bold, i
// italic, u underline, s strikethrough, L link, c foreground colour, g
// background colour.
QString shape(const AttributedString& text) {
    // Runs are appended in the order the enumeration visits them, with nothing between. The flags
    // are tested in the fixed order b, i, u, s, L, c, g, so an expected shape has to list its
    // letters that way: a bold coloured run is "[bc:r]", and "[cb:r]" would fail.
    QString out;
    text.enumerateAttributesInRange(
        {0, text.length()}, 0, [&](const plat::ValueMap& attributes, plat::Range run, bool&) {
            QString flags;
            if (const auto font = plat::font_of(attributes.value(plat::AttributeKey::Font))) {
                if (font->is_bold())
                    flags += u'b';
                if (font->is_italic())
                    flags += u'i';
            }
            if (attributes.value(plat::AttributeKey::UnderlineStyle).to_integer() != 0)
                flags += u'u';
            if (attributes.value(plat::AttributeKey::StrikethroughStyle).to_integer() != 0)
                flags += u's';
            // Links and the two colours are flagged by presence, whatever their value, so a shape
            // does not tell which colour a run has. A reader that stored an explicit default
            // colour at \cf0 would show up as "[c: plain]".
            if (attributes.contains(plat::AttributeKey::Link))
                flags += u'L';
            if (attributes.contains(plat::AttributeKey::ForegroundColor))
                flags += u'c';
            if (attributes.contains(plat::AttributeKey::BackgroundColor))
                flags += u'g';
            const QString part = text.string().mid(run.location, run.length);
            out += flags.isEmpty() ? part : QStringLiteral("[%1:%2]").arg(flags, part);
        });
    return out;
}

// The marker formats of the text lists of the paragraph at `index`.
QStringList lists_at(const AttributedString& text, plat::Index index) {
    // The formats come in the style's own order, outermost list first. A paragraph without a
    // ParagraphStyle value gives an empty list, the same as one whose style has no lists.
    QStringList formats;
    if (const auto style =
            text.attribute(plat::AttributeKey::ParagraphStyle, index).to_object_as<plat::ParagraphStyle>())
        for (const plat::TextList& list : style->textLists())
            formats << list.markerFormat;
    return formats;
}

struct Case {
    const char* name;
    const char* input;
    const char* shape;
};

TEST(RichTextReaderTest, HtmlBecomesStyledText) {
    // List markers are part of the text: a tab, the marker and a tab go before the item, so a list
    // with start 3 reads "\t3.\ta" and then "\t4.\tb". A second paragraph in the same item gets no
    // marker, which is why "more" stands bare. A link that is dropped still leaves its text, hence
    // "yz".
    const Case cases[] = {
        {"emphasis", "<p>a <b>bold</b> <i>it</i> <u>u</u> <s>s</s></p>", "a [b:bold] [i:it] [u:u] [s:s]"},
        {"script and style leave nothing", "<p>x<script>alert('x')</script><style>p{color:red}</style>y</p>",
         "xy"},
        {"head and title are not text", "<html><head><title>T</title></head><body>body</body></html>",
         "body"},
        {"unordered list", "<ul><li>one</li><li>two</li></ul>", "\t\u2022\tone\n\t\u2022\ttwo"},
        {"ordered list from its start", "<ol start=\"3\"><li>a</li><li>b</li></ol>", "\t3.\ta\n\t4.\tb"},
        {"an item's paragraphs, as word processors write them",
         "<ol><li><p>one</p></li><li><p>two</p><p>more</p></li></ol><p>after</p>",
         "\t1.\tone\n\t2.\ttwo\nmore\nafter"},
        {"a word processor's page number field is left out",
         "<p>a</p><div title=\"footer\"><p><sdfield type=PAGE subtype=RANDOM "
         "format=PAGE>1</sdfield></p></div>",
         "a"},
        {"a list nested at once under an item", "<ul><li><ul><li>inner</li></ul></li></ul>",
         "\t\u2022\t\n\t\u2022\tinner"},
        {"table without a maker: rows of cells",
         "<table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2</td></tr></table>", "A\tB\n1\t2"},
        {"only web and mail links",
         "<a href=\"https://x.org\">x</a><a href=\"javascript:alert(1)\">y</a><a "
         "href=\"file:///etc/passwd\">z</a>",
         "[L:x]yz"},
        {"inline styles",
         "<span style=\"color:#ff0000;font-weight:bold\">r</span><span "
         "style=\"background-color:rgb(0,0,255)\">g</span>",
         "[bc:r][g:g]"},
        {"entities and collapsed white space", "<p>a&amp;b   \n  c</p>", "a&b c"},
        {"pre keeps white space", "<pre>a  b\n c</pre>", "a  b\n c"},
        {"pictures and frames load nothing",
         "<img src=\"http://example.com/x.png\"><iframe src=\"http://e.x\"></iframe>z", "z"},
        {"blocks are paragraphs", "<div><p>a</p><p>b</p></div>text", "a\nb\ntext"},
        {"line break", "a<br>b", "a\nb"},
        {"font colour", "<font color=\"green\">g</font>", "[c:g]"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto text = plat::read_html(QByteArray(c.input));
        ASSERT_TRUE(text) << text.error().description.toStdString();
        EXPECT_EQ(shape(text.value()), QString::fromUtf8(c.shape));
    }
}

TEST(RichTextReaderTest, HtmlListsAndHeadingsCarryTheirKind) {
    plat::RichTextReadOptions options;
    // The base size is set to 10 so that the heading can be checked against a known number: the h1
    // below comes out at 20, twice the base.
    options.base_font = plat::Font::system(10);
    const auto text = plat::read_html(
        QByteArray("<h1>Title</h1><ul><li>a<ol><li>b</li></ol></li></ul><p>after</p>"), options);
    ASSERT_TRUE(text);
    const QString s = text.value().string();
    EXPECT_EQ(s, QStringLiteral("Title\n\t\u2022\ta\n\t1.\tb\nafter"));
    const auto title = plat::font_of(text.value().attribute(plat::AttributeKey::Font, 0));
    ASSERT_TRUE(title);
    EXPECT_TRUE(title->is_bold());
    EXPECT_DOUBLE_EQ(title->point_size(), 20);
    EXPECT_EQ(lists_at(text.value(), s.indexOf(u'a')), QStringList{QStringLiteral("{disc}")});
    EXPECT_EQ(lists_at(text.value(), s.indexOf(u'b')),
              (QStringList{QStringLiteral("{disc}"), QStringLiteral("{decimal}")}));
    EXPECT_TRUE(lists_at(text.value(), s.indexOf(QStringLiteral("after"))).isEmpty());
}

TEST(RichTextReaderTest, TablesGoToTheTableMaker) {
    // Replaced as a whole by the hook at each table, so after a read it holds the last table seen.
    // Both reads below share it, and the single row checked at the end shows that nothing was
    // added to the HTML table.
    plat::RichTextTable seen;
    plat::RichTextReadOptions options;
    options.table_attachment = [&](const plat::RichTextTable& table) {
        seen = table;
        return std::make_shared<plat::TextAttachment>();
    };
    const auto html = plat::read_html(
        QByteArray(
            "<p>before</p><table><thead><tr><td>H1</td><td>H2</td></tr></thead>"
            "<tr><td><b>x</b> <script>bad()</script></td></tr><tr><td>1</td><td>2</td></tr></table>after"),
        options);
    ASSERT_TRUE(html);
    // The table becomes one placeholder character in a paragraph of its own. "before" takes
    // indexes 0 to 5 and the newline 6, so the attachment is looked up at 7.
    EXPECT_EQ(html.value().string(), QStringLiteral("before\n\uFFFC\nafter"));
    EXPECT_TRUE(
        html.value().attribute(plat::AttributeKey::Attachment, 7).to_object_as<plat::TextAttachment>());
    // The header row comes from the thead even though its cells are td and not th, and it is kept
    // out of rows, which then counts two.
    EXPECT_EQ(seen.headers, (QStringList{QStringLiteral("H1"), QStringLiteral("H2")}));
    ASSERT_EQ(seen.rows.size(), 2u);
    // Short rows are filled up; scripts in cells leave nothing.
    EXPECT_EQ(seen.rows[0], (QStringList{QStringLiteral("x"), QString()}));
    EXPECT_EQ(seen.rows[1], (QStringList{QStringLiteral("1"), QStringLiteral("2")}));

    const auto rtf = plat::read_rtf(
        QByteArray("{\\rtf1\\trowd\\cellx1000\\cellx2000\\intbl A\\cell B\\cell\\row\\pard after\\par}"),
        options);
    ASSERT_TRUE(rtf);
    EXPECT_EQ(rtf.value().string(), QStringLiteral("\uFFFC\nafter"));
    ASSERT_EQ(seen.rows.size(), 1u);
    EXPECT_EQ(seen.rows[0], (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
}

TEST(RichTextReaderTest, RtfBecomesStyledText) {
    const Case cases[] = {
        {"bold and a colour",
         "{\\rtf1\\ansi{\\colortbl;\\red255\\green0\\blue0;}\\b bold\\b0  \\cf1 red\\cf0  plain\\par}",
         "[b:bold] [c:red] plain"},
        {"italic, underline, strikethrough", "{\\rtf1\\i it\\i0  \\ul u\\ulnone  \\strike s\\strike0\\par}",
         "[i:it] [u:u] [s:s]"},
        {"groups restore the style", "{\\rtf1 a{\\b b}c\\par}", "a[b:b]c"},
        {"code page and unicode escapes", "{\\rtf1\\ansi caf\\'e9 \\u8364? x\\par}", "caf\u00e9 \u20ac x"},
        {"another code page", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}", "\u041f\u0440\u0438"},
        {"tables of fonts, info and unknown destinations are skipped",
         "{\\rtf1{\\fonttbl{\\f0\\fswiss Helvetica;}}{\\info{\\title T}}{\\*\\unknown junk}{\\pict\\bin4 "
         "}}}}}\\f0 text\\par}",
         "text"},
        {"a hyperlink field",
         "{\\rtf1{\\field{\\*\\fldinst{HYPERLINK \"https://a.org\"}}{\\fldrslt{link}}} after\\par}",
         "[L:link] after"},
        {"a script link stays text",
         "{\\rtf1{\\field{\\*\\fldinst{HYPERLINK \"javascript:x()\"}}{\\fldrslt{link}}}\\par}", "link"},
        {"escaped characters", "{\\rtf1 a\\{b\\}c\\\\d\\tab e\\par}", "a{b}c\\d\te"},
        {"binary data is skipped", "{\\rtf1 x\\bin3 abcy}", "xy"},
        {"paragraphs", "{\\rtf1 one\\par two\\par}", "one\ntwo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto text = plat::read_rtf(QByteArray(c.input));
        ASSERT_TRUE(text) << text.error().description.toStdString();
        EXPECT_EQ(shape(text.value()), QString::fromUtf8(c.shape));
    }
    EXPECT_FALSE(plat::read_rtf(QByteArray("<p>not rtf</p>")));
}

TEST(RichTextReaderTest, RtfListsAndSizes) {
    // \fs counts in half points, so \fs48 is 24 points. The sample has no list table: the marker
    // written in \listtext decides the format, the bullet giving {disc} and "2." giving {decimal}.
    // The marker is also kept as text, tabs included.
    const auto text =
        plat::read_rtf(QByteArray("{\\rtf1\\fs48\\b Big\\b0\\fs24\\par"
                                  "\\pard\\ls1\\ilvl1{\\listtext\\tab \\uc0\\u8226 \\tab}Item\\par"
                                  "\\pard\\ls2\\ilvl0{\\listtext 2.\\tab}Second\\par"
                                  "\\pard Plain\\par}"));
    ASSERT_TRUE(text);
    const QString s = text.value().string();
    EXPECT_EQ(s, QStringLiteral("Big\n\t\u2022\tItem\n2.\tSecond\nPlain"));
    const auto big = plat::font_of(text.value().attribute(plat::AttributeKey::Font, 0));
    ASSERT_TRUE(big);
    EXPECT_DOUBLE_EQ(big->point_size(), 24);
    EXPECT_TRUE(big->is_bold());
    // \ilvl counts from 0, so \ilvl1 means two lists deep and the paragraph has two entries, both
    // with the format of the one marker seen.
    EXPECT_EQ(lists_at(text.value(), s.indexOf(QStringLiteral("Item"))),
              (QStringList{QStringLiteral("{disc}"), QStringLiteral("{disc}")}));
    EXPECT_EQ(lists_at(text.value(), s.indexOf(QStringLiteral("Second"))),
              QStringList{QStringLiteral("{decimal}")});
    EXPECT_TRUE(lists_at(text.value(), s.indexOf(QStringLiteral("Plain"))).isEmpty());
}

TEST(RichTextReaderTest, DamagedAndHostileInputNeverCrashes) {
    // Fonts, colours, a list, escapes, a field, a table and binary data are packed together so
    // that cutting the sample at each byte stops the reader inside each of them. The \bin length
    // is far longer than what is left.
    const QByteArray rtf =
        "{\\rtf1\\ansi{\\fonttbl{\\f0 A;}}{\\colortbl;\\red1\\green2\\blue3;}\\pard\\ls1{\\listtext x}"
        "\\b\\i\\cf1 t\\'e9\\u-3913?{\\field{\\*\\fldinst HYPERLINK \"http://a\"}{\\fldrslt r}}"
        "\\trowd\\intbl c\\cell\\row\\bin99999 x}";
    const QByteArray html =
        "<table><tr><td><ul><li><b><a href='http://a'>x</a></b></li></ul></td></tr></table>"
        "<ol start='-999999999999'><li>y</li></ol><pre>z</pre><h7>q</h7>";
    // Every prefix of a dense sample.
    for (qsizetype n = 0; n <= rtf.size(); ++n)
        (void)plat::read_rtf(rtf.left(n));
    // Lengths 0 and size() are both included, so the empty input and the complete sample are read
    // as well. The result is dropped: getting through the loop is the test.
    for (qsizetype n = 0; n <= html.size(); ++n)
        (void)plat::read_html(html.left(n));
    // Nesting far past any sensible depth, and long runs of one control.
    EXPECT_TRUE(
        plat::read_rtf("{\\rtf1 " + QByteArray(200000, '{') + "deep" + QByteArray(200000, '}') + "}"));
    // The first brace closes the only open group and the other 99,999 close nothing. The read must
    // still succeed.
    EXPECT_TRUE(plat::read_rtf("{\\rtf1 " + QByteArray(100000, '}') + "x"));
    (void)plat::read_html(QByteArray("<div>").repeated(100000) + "deep");
    (void)plat::read_html(QByteArray("<b><i>").repeated(50000) + "deep");
    // Random bytes behind valid headers.
    std::mt19937 random(7);
    // The fixed seed and the plain % operator give the same 200 inputs on each run, so a crash can
    // be repeated. Each input has 0 to 399 bytes of noise.
    for (int i = 0; i < 200; ++i) {
        QByteArray noise(int(random() % 400), '\0');
        // The literal has 29 characters plus its terminating zero, so the 30 indexes also put zero
        // bytes into the noise. The backslash is in it twice, which makes control words and
        // escapes more frequent.
        for (char& c : noise)
            c = char("{}\\\\'abcu0123456789 -*<>/=\"&;"[random() % 30]);
        (void)plat::read_rtf("{\\rtf1 " + noise);
        (void)plat::read_html("<p>" + noise);
    }
    plat::RichTextReadOptions small;
    // The limit turns longer input into an error, not into a shortened text. Eleven bytes is one
    // over it, and the RTF sample has a valid header, so its size is the reason for the refusal.
    small.max_bytes = 10;
    EXPECT_FALSE(plat::read_html(QByteArray(11, 'a'), small));
    EXPECT_FALSE(plat::read_rtf("{\\rtf1 too long}", small));
}

} // namespace

namespace {

// A reader hook that records each picture and makes an attachment named by
// its bytes or its name.
struct PictureLog {
    std::vector<plat::RichTextPicture> seen;
    // The hook captures this, so the log must stay where it is and outlive the returned options.
    plat::RichTextReadOptions options() {
        plat::RichTextReadOptions o;
        o.picture_attachment = [this](const plat::RichTextPicture& picture) {
            seen.push_back(picture);
            return std::make_shared<plat::TextAttachment>();
        };
        return o;
    }
};

int attachment_count(const AttributedString& text) {
    return int(text.string().count(QChar(plat::AttachmentCharacter)));
}

} // namespace

TEST(RichTextReaderTest, PicturesGoToThePictureHookOnly) {
    {
        PictureLog log;
        // Two of the four images reach the hook. "QUJD" is base64 for "ABC". The second source is
        // not base64 and the third has characters outside that alphabet, so both go without a
        // placeholder. The last is passed on as a name.
        const auto text = plat::read_html(QByteArray("<p>a<img src=\"data:image/png;base64,QUJD\">b"
                                                     "<img src=\"data:image/png,<svg>\">"
                                                     "<img src=\"data:image/png;base64,QU JD!\">"
                                                     "<img src=\"assets/p%20q.png\">c</p>"),
                                          log.options());
        ASSERT_TRUE(text);
        EXPECT_EQ(attachment_count(text.value()), 2);
        ASSERT_EQ(log.seen.size(), 2u);
        EXPECT_EQ(log.seen[0].data, QByteArray("ABC"));
        // The name is handed over as written, with %20 still in it, so a hook that wants a file
        // path has to decode it.
        EXPECT_EQ(log.seen[1].name, QStringLiteral("assets/p%20q.png"));
    }
    {
        PictureLog log;
        // The hex digits may be split by spaces and line breaks: 41 42 43 is "ABC". \nonshppict
        // holds a second copy of the picture, and taking it too would log a third entry. The \'ac
        // must not show as a letter beside its picture.
        const auto text = plat::read_rtf(
            QByteArray("{\\rtf1 a{\\*\\shppict {\\pict \\pngblip 41 42\n43}}{\\nonshppict {\\pict 4444}}b"
                       "{{\\NeXTGraphic p q.png \\width10}\\'ac}c}"),
            log.options());
        ASSERT_TRUE(text);
        EXPECT_EQ(text.value().string(), QStringLiteral("a\uFFFCb\uFFFCc"));
        ASSERT_EQ(log.seen.size(), 2u);
        EXPECT_EQ(log.seen[0].data, QByteArray("ABC"));
        EXPECT_EQ(log.seen[1].name, QStringLiteral("p q.png"));
    }
    // Without a hook pictures are left out as before.
    EXPECT_EQ(plat::read_rtf("{\\rtf1 a{\\*\\shppict {\\pict 4142}}b}").value().string(),
              QStringLiteral("ab"));
    EXPECT_EQ(plat::read_html("<p>a<img src=\"x.png\">b</p>").value().string(), QStringLiteral("ab"));
}

TEST(RichTextReaderTest, HeadingsCarryTheirLevelInTheParagraphStyle) {
    const auto level_at = [](const AttributedString& text, plat::Index i) {
        const auto style =
            text.attribute(plat::AttributeKey::ParagraphStyle, i).to_object_as<plat::ParagraphStyle>();
        return style ? style->headerLevel() : 0;
    };
    const auto html = plat::read_html("<h2>Two</h2><p>body</p><h6>Six</h6>").value();
    EXPECT_EQ(html.string(), QStringLiteral("Two\nbody\nSix"));
    // In both strings of this test the three paragraphs start at 0, 4 and 9: three letters and a
    // newline, then four letters and a newline.
    EXPECT_EQ(level_at(html, 0), 2);
    EXPECT_EQ(level_at(html, 4), 0);
    EXPECT_EQ(level_at(html, 9), 6);
    const auto rtf =
        plat::read_rtf("{\\rtf1\\pard\\outlinelevel0 One\\par\\pard body\\par\\pard\\outlinelevel2 Three}")
            .value();
    EXPECT_EQ(rtf.string(), QStringLiteral("One\nbody\nThree"));
    // \outlinelevel counts from 0 and header levels from 1, so 0 gives 1 and 2 gives 3. The \pard
    // between them has to clear the level for the body.
    EXPECT_EQ(level_at(rtf, 0), 1);
    EXPECT_EQ(level_at(rtf, 4), 0);
    EXPECT_EQ(level_at(rtf, 9), 3);
    // Word processors number headings with an outline list whose marker
    // group resets its own paragraph: the heading stays one, unnumbered.
    const auto outlined = plat::read_rtf("{\\rtf1\\pard\\plain\\outlinelevel1{\\listtext\\pard\\plain \\tab}"
                                         "\\ls1\\ilvl1 Steps\\par\\pard\\plain body}")
                              .value();
    // The \pard\plain inside the \listtext group changes that group's state, which ends at its
    // brace. If it reached the paragraph, \outlinelevel1 would be lost and the level below would
    // not be 2.
    EXPECT_EQ(outlined.string(), QStringLiteral("Steps\nbody"));
    EXPECT_EQ(level_at(outlined, 0), 2);
    EXPECT_TRUE(lists_at(outlined, 0).isEmpty());
}

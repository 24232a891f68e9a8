// A formatted note exported to HTML, RTF, RTFD, DOCX, ODT and TextBundle and
// imported again keeps its text and formatting, and its pictures.

#include "ExportFixtures.h"

#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Export/KLPExportHelper.h"
#include "Orvane/Core/Export/KLPHtmlExportHelper.h"
#include "Orvane/Core/Export/KLPImportHelper.h"
#include "Orvane/Core/Export/KLPMarkdownExportHelper.h"
#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Text/FontManager.h"
#include "tests/Orvane/Support/MarkdownShape.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using namespace export_test;

namespace {

// Encodes a solid red picture of w by h pixels. The format has to be named, because a buffer has
// no file extension from which Qt could choose one.
QByteArray png(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A note as the editor holds it: Markdown formatted by the standard parser,
// its picture taken from an assets folder.
plat::MutableAttributedString note_from(const QString& markdown) {
    // The file name has to agree with the "assets/pic.png" reference in the picture feature below.
    // With unequal sides, 6 by 4, a swap of width and height would show up in picture_sizes().
    auto assets = plat::FileWrapper::directory();
    assets->add_regular_file(png(6, 4), QStringLiteral("pic.png"));
    return KLPMarkdownParserUtilities::attributed_string_integrated_assets(markdown, assets, body());
}

// Describes the formatting of a text for comparison. Attributes on the line breaks are cleared
// first, so a format that styles a break differently from the note does not count as a difference.
QString shape(const plat::AttributedString& text) {
    plat::MutableAttributedString normal(text);
    // Only attributes change, one character at a time, so the length and the index stay valid
    // through the loop.
    for (plat::Index i = 0; i < normal.length(); ++i)
        if (normal.string().at(i) == u'\n')
            normal.setAttributes({}, {i, 1});
    return markdown_shape::shape(normal);
}

// Lists the pixel sizes of the pictures in text order. Sizes rather than bytes are compared, so a
// format may encode a picture anew. A picture that is lost, or comes back as another attachment
// class, leaves the list shorter and the comparison fails.
QList<QSize> picture_sizes(const plat::AttributedString& text) {
    QList<QSize> sizes;
    for (plat::Index i = 0; i < text.length(); ++i) {
        const auto image =
            text.attribute(plat::AttributeKey::Attachment, i).to_object_as<KLPImageTextAttachment>();
        if (image && image->klp_file_wrapper())
            sizes << QImage::fromData(image->klp_file_wrapper()->regular_file_contents()).size();
    }
    return sizes;
}

// Writes the export as the export controller does (data as a file, a
// package as a folder), then imports that path.
class Trip {
public:
    using Export = std::function<std::pair<QByteArray, std::shared_ptr<plat::FileWrapper>>(
        const plat::AttributedString&)>;
    // The function gives a pair of which one half is used: bytes for a single-file format, or a
    // file wrapper for a format that is a folder.
    Trip(const char* name, const char* extension, Export make)
        : name(name), m_extension(extension), m_make(std::move(make)) {}

    // The folder is deleted on return, before the caller looks at the pictures, so the imported
    // text has to hold their bytes itself.
    plat::MutableAttributedString run(const plat::AttributedString& note) const {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Note.") + QString::fromLatin1(m_extension));
        const auto [data, package] = m_make(note);
        // The package pointer alone decides. Without one the bytes are written as a file, even if
        // they are empty.
        if (package) {
            EXPECT_TRUE(package->write(path));
        } else {
            // The file object ends with this block, which flushes and closes it before the import
            // reads the path.
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(data);
        }
        plat::Error error;
        auto imported = KLPImportHelper::util_import_path(path, body(), &error);
        // An ASSERT cannot be used in a function that returns a value. A failed import is recorded
        // here and gives an empty text, so the caller's loop can go on to the next pair.
        EXPECT_TRUE(imported) << error.description.toStdString();
        return imported.value_or(plat::MutableAttributedString());
    }
    const char* name;

private:
    const char* m_extension;
    Export m_make;
};

// Brings exporters with different signatures to the one pair that Trip expects. Errors are not
// passed on: a failed export becomes empty bytes, which show as a failure in the comparison.
std::vector<Trip> trips() {
    const auto html = [](int mode) {
        // The mode is captured by value because this lambda outlives the call that made it.
        return [mode](const plat::AttributedString& note) {
            KLPHtmlExportInfo info;
            info.attr = note;
            info.html_attachment_embed = mode;
            return std::make_pair(KLPExportHelper::util_export_html(info, nullptr).value_or(QByteArray()),
                                  std::shared_ptr<plat::FileWrapper>());
        };
    };
    // Mode 0 writes the text as Markdown and mode 1 as HTML, as the two entries at the end of the
    // list use them.
    const auto bundle = [](int mode) {
        return [mode](const plat::AttributedString& note) {
            return std::make_pair(
                QByteArray(), KLPExportHelper::util_export_textbundle(note, {}, std::nullopt, mode, nullptr));
        };
    };
    return {
        {"HTML with attachments", "html", html(1)},
        {"RTF", "rtf",
         [](const plat::AttributedString& note) {
             return std::make_pair(KLPExportHelper::util_export_rtf(note, body()),
                                   std::shared_ptr<plat::FileWrapper>());
         }},
        {"RTFD", "rtfd",
         [](const plat::AttributedString& note) {
             return std::make_pair(QByteArray(), KLPExportHelper::util_export_rtfd(note, body()));
         }},
        {"DOCX", "docx",
         [](const plat::AttributedString& note) {
             return std::make_pair(KLPExportHelper::util_export_docx(note).value_or(QByteArray()),
                                   std::shared_ptr<plat::FileWrapper>());
         }},
        {"ODT", "odt",
         [](const plat::AttributedString& note) {
             return std::make_pair(KLPExportHelper::util_export_odt(note).value_or(QByteArray()),
                                   std::shared_ptr<plat::FileWrapper>());
         }},
        {"TextBundle Markdown", "textbundle", bundle(0)},
        {"TextBundle HTML", "textbundle", bundle(1)},
    };
}

} // namespace

// Runs seven features through seven export forms, 49 round trips. The expected value is the parsed
// note itself, not a literal, so the test measures what the trip changes and not how the parser
// reads Markdown.
TEST(RichTextRoundTrip, EachFormatKeepsTextHeadingsEmphasisListsLinksAndPictures) {
    // Declared first so that it is in place for every parse, export and import below.
    plat::ScopedFontDatabase fonts{body_fonts()};
    struct Feature {
        const char* name;
        const char* markdown;
    };
    // One feature to a note, so a failure names it. The plain text has characters that HTML and
    // XML must escape, and the "after" lines show that a list ends where it should.
    const Feature features[] = {
        {"text", "Plain words, with 3 < 4 & \"quotes\"."},
        {"headings", "# Title\nbody\n## Part\nmore"},
        {"emphasis", "a **bold** and *italic* and ~~gone~~ word"},
        {"bullets", "- one\n- two\nafter"},
        {"numbers", "1. first\n2. second\nafter"},
        {"link", "see [the site](https://example.com/a?b=1) now"},
        {"picture", "before\n![](assets/pic.png)\nafter"},
    };
    for (const Trip& trip : trips()) {
        for (const Feature& feature : features) {
            SCOPED_TRACE(std::string(trip.name) + " / " + feature.name);
            const plat::MutableAttributedString note = note_from(QString::fromUtf8(feature.markdown));
            const plat::MutableAttributedString back = trip.run(note);
            EXPECT_EQ(shape(back), shape(note));
            // For notes without a picture this compares with an empty list, so an import that
            // invents one fails too.
            EXPECT_EQ(picture_sizes(back), picture_sizes(note));
        }
    }
}

// Lists as other programs write them come in as the note's own list items.
TEST(RichTextImport, ListsAsOtherProgramsWriteThem) {
    plat::ScopedFontDatabase fonts{body_fonts()};
    // Turns an import result into Markdown. A failed import is reported and gives an empty string,
    // so the matchers below still run.
    const auto markdown_of = [](const plat::Result<plat::MutableAttributedString>& text) {
        EXPECT_TRUE(text);
        return text ? KLPMarkdownExportHelper::util_markdown_from_attributed_string(text.value())
                          .string()
                          .toStdString()
                    : std::string();
    };
    // Word processors and converters put each item's text in a paragraph.
    EXPECT_THAT(
        markdown_of(KLPImportHelper::util_import_html("<ol>\n<li><p>one</p></li>\n<li>\n<p>two</p>\n</li>\n</"
                                                      "ol>\n<ul><li><p>dot</p></li></ul><p>end</p>",
                                                      nullptr, body())),
        testing::StartsWith("1. one  \n2. two  \n- dot  \nend"));
    // A nested list keeps its level, and a quote stays a quote.
    const std::string nested =
        markdown_of(KLPImportHelper::util_import_html("<ol><li>one<ul><li>sub</li></ul></li><li>two</li></"
                                                      "ol><blockquote><p>quoted</p></blockquote><p>end</p>",
                                                      nullptr, body()));
    // The tab before the dash is the nesting level, and the outer numbering goes on with 2 after
    // the nested list. Two spaces before a line break are Markdown's hard break.
    EXPECT_THAT(nested, testing::HasSubstr("1. one  \n\t- sub  \n2. two")) << nested;
    EXPECT_THAT(nested, testing::HasSubstr("\n> quoted")) << nested;
    // RTF lists as text: the marker, a tab, the item (an en dash for a
    // bullet one level in).
    EXPECT_THAT(markdown_of(KLPImportHelper::util_import_rtf(
                    "{\\rtf1{\\pard \\li360 \\fi-360 1.\\tx360\\tab one\\par}"
                    "{\\pard \\li720 \\fi-360 \\endash \\tx360\\tab sub\\par}{\\pard end\\par}}",
                    nullptr, body())),
                testing::StartsWith("1. one  \n- sub  \nend"));
}

// Titles and snippets from a note's text, the note list's sort orders and
// the cached list picture.
#include "Vardelle/Store/VDLNoteUtility.h"

#include "Platform/Foundation/StringOps.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/Text/Image.h"
#include "Vardelle/Store/QVRImageManager.h"
#include "tests/Vardelle/Store/NoteFilesTestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

using namespace vardelle_test;

// Runs plain texts through the title and snippet rules, then checks the sort names, the note
// picture and the image cache. Title and snippet come from the same text: the first line with
// content gives the title and the lines after it the snippet. The character here, U+FFFC, is the
// placeholder that stands for an attachment within a text. The picture test works on the shared
// image cache and empties it first, while the eviction test fills a cache of its own.
const QString kAttachment = QString(QChar(0xFFFC));

QString title(const QString& text) {
    return VDLNoteUtility::note_title_from_text(plat::AttributedString(text));
}
QString snippet(const QString& text) {
    return VDLNoteUtility::note_snippet_from_text(plat::AttributedString(text));
}

struct TextRow {
    const char* name;
    QString text;
    QString title;
    QString snippet;
};

TEST(NoteTitleSnippetTest, Rules) {
    const QString forty = QStringLiteral("0123456789").repeated(4);
    QStringList twelve;
    // Of the twelve lines the first is the title and the next nine the snippet, so line11 and
    // line12 are dropped.
    for (int i = 1; i <= 12; ++i)
        twelve << QStringLiteral("line%1").arg(i);
    // "***" stands in for a title with nothing left. One leading dash goes per line and another
    // from the joined snippet: "--y" becomes "-y", then "y". In the list row, " a" and " b" are
    // joined to " a  b", and trimming the ends leaves the two inner spaces.
    const TextRow rows[] = {
        {"attachment, line break, spaces", kAttachment + "\n   Hello\nWorld", "Hello", "World"},
        {"first line of 40 is cut at 30", forty, forty.left(30) + "...", ""},
        {"exactly 30 stays whole", forty.left(30), forty.left(30), ""},
        {"a lone dash", "-\nnext", "***", "next"},
        {"empty text", "", "***", ""},
        {"only attachments and white space", kAttachment + " \t" + kAttachment, "***", ""},
        {"a dash and a space", "- item", "item", ""},
        {"only the first dash of a line goes, then the snippet's own", "--x\n--y", "-x", "y"},
        {"lines 2 to 10, blank lines not counted", twelve.join("\n\n \t\n"), "line1",
         QStringList(twelve.mid(1, 9)).join(' ')},
        {"two list lines keep two spaces", "T\n- a\n- b", "T", "a  b"},
        {"an asterisk is kept", "* star\n* two", "* star", "* two"},
        {"tabs trimmed, line breaks of every kind", "\tTitle\t\r\nsecond\u2028third\rfourth", "Title",
         "second third fourth"},
    };
    for (const TextRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(title(row.text), row.title);
        EXPECT_EQ(snippet(row.text), row.snippet);
        EXPECT_FALSE(snippet(row.text).isNull()) << "an empty snippet is an empty text, not an absent one";
    }
}

// Thirty user-perceived characters, whatever their UTF-16 length: a cut in
// the middle of an emoji sequence or before a combining accent would leave a
// broken character in every list row.
TEST(NoteTitleSnippetTest, TheTitleCountsUserPerceivedCharacters) {
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // 8 UTF-16 units
    // Two regional indicators, four UTF-16 units, shown as one flag.
    const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7");
    const QString accented = QStringLiteral("e\u0301");
    struct Row {
        const char* name;
        QString unit;
    } rows[] = {{"ZWJ family", family}, {"flag", flag}, {"combining accent", accented}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Thirty families are 30 * 8 = 240 UTF-16 units and still stay whole, so the limit cannot
        // be on the text's length.
        EXPECT_EQ(title(row.unit.repeated(30)), row.unit.repeated(30)) << "30 stay whole";
        const QString cut = title(row.unit.repeated(31) + "\nrest");
        EXPECT_EQ(cut, row.unit.repeated(30) + "...");
        // 30 characters kept and the three dots make 33; a split sequence would change this
        // number.
        EXPECT_EQ(plat::grapheme_count(cut), 33);
    }
    // Mixed with plain letters: 29 letters and the emoji make 30.
    EXPECT_EQ(title(QString(29, 'a') + family + "b"), QString(29, 'a') + family + "...");
}

TEST(NoteSortTest, RawValues) {
    const std::pair<QString, notes_sort> known[] = {{"modified", notes_sort::date_modified},
                                                    {"created", notes_sort::date_created},
                                                    {"title", notes_sort::title}};
    for (const auto& [raw, sort] : known) {
        EXPECT_EQ(notes_sort_from_raw(raw), sort);
        EXPECT_EQ(raw_value(sort), raw);
    }
    // Raw values match exactly, capitals included, and an unknown one gives no sort order, so the
    // caller has to choose the default.
    for (const QString& other :
         {QString(), QStringLiteral(""), QStringLiteral("Modified"), QStringLiteral("date")})
        EXPECT_FALSE(notes_sort_from_raw(other)) << other.toStdString();
}

class NoteThumbnailTest : public NoteFixture {};

TEST_F(NoteThumbnailTest, ReadOnceThenAnsweredFromTheCache) {
    const QString zguid = create_note();
    // The cache is shared by the whole process, so it is emptied to make the first read go to the
    // disk.
    QVRImageManager::shared().simple_image_cache().remove_all_objects();
    const auto note = stored_note(zguid);
    QDir(folder_of(zguid)).removeRecursively();

    // This miss must not be remembered, or the picture saved below would not be found.
    EXPECT_FALSE(VDLNoteUtility::note_thumbnail(*note));
    EXPECT_FALSE(QFileInfo::exists(folder_of(zguid))) << "reading creates no folder";
    ASSERT_TRUE(QDir().mkpath(folder_of(zguid)));

    const QString picture = QDir(folder_of(zguid)).filePath("thumb.png");
    // Width and height differ, so a mix-up of the two would show.
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(picture));
    const auto read = VDLNoteUtility::note_thumbnail(*note);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->pixel_width(), 4);
    EXPECT_TRUE(QVRImageManager::shared().simple_image_cache().object_for_key("thumb_" + zguid));

    // With the file gone, the second answer can come only from the cache.
    ASSERT_TRUE(QFile::remove(picture));
    const auto cached = VDLNoteUtility::note_thumbnail(*note);
    ASSERT_TRUE(cached) << "answered from the cache, not the file";
    EXPECT_EQ(cached->pixel_height(), 3);
}

TEST(ImageCacheTest, HoldsAtMostItsLimitDroppingTheLeastRecentlyUsed) {
    QVRImageCache cache(2);
    const plat::Image image = plat::Image::from_qimage(QImage(1, 1, QImage::Format_ARGB32));
    cache.set_object(image, "a");
    cache.set_object(image, "b");
    // A lookup counts as a use. Without this one, a would be the oldest entry and would make room
    // for c in place of b.
    EXPECT_TRUE(cache.object_for_key("a")); // a is now the most recent
    cache.set_object(image, "c");
    EXPECT_TRUE(cache.object_for_key("a"));
    EXPECT_FALSE(cache.object_for_key("b"));
    EXPECT_TRUE(cache.object_for_key("c"));
    EXPECT_EQ(QVRImageManager::shared().simple_image_cache().count_limit(), 50);
}

} // namespace

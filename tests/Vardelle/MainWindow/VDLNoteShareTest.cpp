/*
 * Checks the sharing of notes as files through VDLNoteShare: the private folder the files go into,
 * the names they get and the menu that picks a format. The fixture points LARKSPAN_HOME at a fresh
 * temporary directory and works out from there where the share folder must lie. The folder tests
 * plant files, links and modes on the real file system and look at what share_folder and
 * clean_share_folder leave behind, while the menu test drives a share without notes or window.
 */
#include "Vardelle/MainWindow/VDLNoteShare.h"

#include "Platform/Foundation/Folders.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Menu.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class VDLNoteShareTest : public ::testing::Test {
protected:
    // The variable must be set before the temporary directory is asked for, because share_path is
    // built from the answer and has to name the same folder that share_folder uses.
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        qputenv("LARKSPAN_HOME", home.path().toUtf8());
        const plat::Result<QString> temporary = plat::Folders::temporary_directory();
        ASSERT_TRUE(temporary);
        share_path = temporary.value() + "/LarkspanShare";
    }
    void TearDown() override { qunsetenv("LARKSPAN_HOME"); }

    QTemporaryDir home;
    QString share_path;
};

TEST_F(VDLNoteShareTest, TheShareFolderIsPrivateAndRefusesWhatSomeoneElsePlantedInItsPlace) {
    const plat::Result<QString> folder = VDLNoteShare::share_folder();
    ASSERT_TRUE(folder);
    struct stat st;
    // lstat describes the entry itself; stat would follow a link and report the mode of its
    // target.
    ASSERT_EQ(::lstat(QFile::encodeName(folder.value()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A folder opened to others is closed again.
    ::chmod(QFile::encodeName(share_path).constData(), 0777);
    ASSERT_TRUE(VDLNoteShare::share_folder());
    ASSERT_EQ(::lstat(QFile::encodeName(share_path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link planted in its place is refused, and cleaning removes the link
    // without touching what it points at.
    QTemporaryDir elsewhere;
    QFile bait(elsewhere.filePath("keep.txt"));
    ASSERT_TRUE(bait.open(QIODevice::WriteOnly));
    bait.close();
    // The real folder has to go first, since QFile::link fails when the name is already in use.
    ASSERT_TRUE(QDir(share_path).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere.path(), share_path));
    EXPECT_FALSE(VDLNoteShare::share_folder());
    VDLNoteShare::clean_share_folder();
    // QFileInfo::exists follows links and is also false for a dangling one, so only this check
    // proves that the link itself is gone.
    EXPECT_FALSE(QFileInfo(share_path).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(share_path));
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath("keep.txt")));

    // A folder of another user is refused (only root can make one).
    if (::geteuid() == 0) {
        // The cleaning above left the path free, so mkdir can succeed here.
        ASSERT_TRUE(QDir().mkdir(share_path));
        ASSERT_EQ(::chown(QFile::encodeName(share_path).constData(), 65534, 65534), 0);
        EXPECT_FALSE(VDLNoteShare::share_folder());
    }
}

TEST_F(VDLNoteShareTest, CleaningRemovesTheLastRunsFilesButNotWhatLinksPointAt) {
    const plat::Result<QString> folder = VDLNoteShare::share_folder();
    ASSERT_TRUE(folder);
    QTemporaryDir elsewhere;
    QFile bait(elsewhere.filePath("keep.txt"));
    ASSERT_TRUE(bait.open(QIODevice::WriteOnly));
    bait.close();
    ASSERT_TRUE(QDir().mkdir(folder.value() + "/A"));
    QFile old(folder.value() + "/A/Plan.md");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    // The link sits one level down, so a recursive removal has to delete it as an entry and not
    // walk through it into the other folder.
    ASSERT_TRUE(QFile::link(elsewhere.path(), folder.value() + "/A/link"));

    VDLNoteShare::clean_share_folder();
    EXPECT_FALSE(QFileInfo::exists(share_path));
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath("keep.txt")));
    VDLNoteShare::clean_share_folder(); // nothing there: nothing happens
}

TEST_F(VDLNoteShareTest, FileNamesComeFromTitlesAndNeverOverwriteEachOther) {
    // Characters such as / : * ? and quotes are dropped without a space in their place, runs of
    // blanks and line breaks become one space, and the ends are trimmed: "a/b:c*d?" gives "abcd".
    // A title with nothing left becomes "Note", and 100 characters are cut to 80.
    const struct {
        QString title;
        QString name;
    } rows[] = {
        {"Plan", "Plan"},
        {"  a/b:c*d?  \"e\" <f> |g|\n h  ", "abcd e f g h"},
        {"", "Note"},
        {"/:*?", "Note"},
        {QString(100, u'x'), QString(80, u'x')},
    };
    for (const auto& row : rows)
        EXPECT_EQ(VDLNoteShare::share_file_name(row.title), row.name) << row.title.toStdString();

    QTemporaryDir folder;
    EXPECT_EQ(VDLNoteShare::unique_file_path(folder.path(), "Plan", "md"), folder.filePath("Plan.md"));
    // An empty file is enough to take a name. With "Plan.md" and "Plan 2.md" taken, the numbering,
    // which starts at 2, moves on to 3.
    for (const char* taken : {"Plan.md", "Plan 2.md"}) {
        QFile file(folder.filePath(taken));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(VDLNoteShare::unique_file_path(folder.path(), "Plan", "md"), folder.filePath("Plan 3.md"));
}

TEST_F(VDLNoteShareTest, TheMenuOffersWhatTheNotesFilesCanGiveAndIgnoresLateChoices) {
    const auto share = VDLNoteShare::make(nullptr, {}, nullptr, {}, VDLPickerEdge::max_y);
    const auto menu = share->format_menu();
    ASSERT_EQ(menu->numberOfItems(), 6);
    EXPECT_EQ(menu->itemAtIndex(0)->title(), "Share As");
    EXPECT_FALSE(menu->itemAtIndex(0)->isEnabled());
    // The tags are the VDLShareFormat values, 1 to 5. HTML alone is disabled for this share; the
    // loop further down shows that can_export allows it once its second argument is true.
    const struct {
        const char* title;
        int tag;
        bool enabled;
    } rows[] = {
        {"Markdown", 1, true}, {"PDF", 2, true}, {"Text", 3, true}, {"HTML", 4, false}, {"RTF", 5, true}};
    // Item 0 is the disabled heading, so format i stands at index i + 1.
    for (int i = 0; i < 5; ++i) {
        const auto item = menu->itemAtIndex(i + 1);
        EXPECT_EQ(item->title(), rows[i].title);
        EXPECT_EQ(item->tag(), rows[i].tag);
        EXPECT_EQ(item->isEnabled(), rows[i].enabled) << rows[i].title;
    }
    // With an open document every format can be written.
    for (int tag = 1; tag <= 5; ++tag)
        EXPECT_TRUE(VDLNoteShare::can_export(VDLShareFormat(tag), true)) << tag;

    // A tag outside the formats does nothing; the first real choice starts
    // the share (no notes: it only beeps) and later ones are ignored.
    plat::MenuItem stray(QStringLiteral("?"), QStringLiteral("format_chosen:"));
    stray.setTag(9);
    share->format_chosen(&stray);
    EXPECT_FALSE(share->started());
    // The count belongs to the shared application and may not start at zero, so only its increase
    // is compared.
    const int beeps = plat::Application::shared().beepCount();
    share->format_chosen(menu->itemAtIndex(3).get());
    EXPECT_TRUE(share->started());
    EXPECT_EQ(share->format, VDLShareFormat::text);
    EXPECT_EQ(plat::Application::shared().beepCount(), beeps + 1);
    // Item 1 is Markdown; the format staying at text shows that the late choice was dropped.
    share->format_chosen(menu->itemAtIndex(1).get());
    EXPECT_EQ(share->format, VDLShareFormat::text);
    // The share ended at once for want of notes, so it isn't counted as live although this test
    // still holds the object.
    EXPECT_EQ(VDLNoteShare::live_share_count(), 0u);
}

} // namespace

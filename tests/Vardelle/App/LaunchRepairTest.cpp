// What a killed run leaves half done is repaired by the next start: the
// application runs in a child process (launch_repair_child) that the test
// kills (kill -9) at the moment that matters, then starts again on the same
// home and checks the notes.

#include "LaunchedAppFixture.h"

#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Uuid.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLLaunchRepair.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Store/VDLSearchEngine.h"
#include "tests/Support/ResultAssertions.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>

#include <chrono>
#include <random>
#include <thread>

#include <csignal>

namespace {

class LaunchRepairTest : public app_test::LaunchedAppFixture {
protected:
    void TearDown() override {
        for (auto& child : children)
            if (child->state() != QProcess::NotRunning)
                kill_child(*child);
        LaunchedAppFixture::TearDown();
    }

    QProcess& start_child(const QStringList& arguments) {
        auto& child = *children.emplace_back(std::make_unique<QProcess>());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LARKSPAN_HOME", home.path());
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral(LAUNCH_REPAIR_CHILD), arguments);
        EXPECT_TRUE(child.waitForStarted());
        return child;
    }
    // The child's next line; empty when it ended or gave none. The wait only
    // bounds a hung child (a start under a parallel test run can be slow).
    static QString next_line(QProcess& child) {
        while (!child.canReadLine())
            if (!child.waitForReadyRead(180000))
                return {};
        return QString::fromUtf8(child.readLine().trimmed());
    }
    // The next line that starts with `prefix`, without it.
    static QString line_after(QProcess& child, const QString& prefix) {
        for (QString line = next_line(child); !line.isEmpty(); line = next_line(child))
            if (line.startsWith(prefix))
                return line.mid(prefix.size());
        ADD_FAILURE() << "no line " << prefix.toStdString()
                      << " from the child: " << child.readAllStandardError().toStdString();
        return {};
    }
    static void kill_child(QProcess& child) {
        ASSERT_EQ(::kill(pid_t(child.processId()), SIGKILL), 0);
        ASSERT_TRUE(child.waitForFinished(60000));
    }

    QString note_file(const QString& zguid) const {
        return data_folder() + QStringLiteral("/Notes/%1/%1.kelpin").arg(zguid);
    }
    // The title of the text in a note file; empty when it can't be read.
    static QString title_in_file(const QString& path) {
        plat::Error error;
        const auto document = KLPDocument::initWithContentsOfURL(QUrl::fromLocalFile(path),
                                                                 KLPNotePackage::DocumentType, &error);
        if (!document)
            return {};
        const QString title =
            VDLNoteUtility::note_title_from_text(*document->document_controller()->doc_text_storage());
        document->force_close();
        return title;
    }
    static QStringList search(const QString& text) {
        QStringList found;
        VDLSearchEngine::shared().search_into_index(
            text, [&](const QStringList& zguids, const std::optional<plat::Error>&) { found = zguids; });
        return found;
    }
    std::shared_ptr<VDLNote> note(const QString& zguid) {
        auto found = VDLNoteUtility::fetch_note(zguid, plat::DataStack::default_stack()->main_context());
        return found ? found.value() : nullptr;
    }
    QStringList leftovers() const {
        QStringList found;
        QDirIterator it(data_folder(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            if (VDLLaunchRepair::is_leftover_name(it.fileName(), it.fileInfo().isDir()))
                found << it.filePath();
        }
        return found;
    }

    std::vector<std::unique_ptr<QProcess>> children;
};

TEST_F(LaunchRepairTest, ARecordOlderThanItsNoteFileTakesTitleSnippetAndSearchRowFromTheFile) {
    // Killed between writing the file of version 2 and updating its record.
    QProcess& child = start_child({"edit", "pause"});
    const QString zguid = line_after(child, "note ");
    ASSERT_EQ(line_after(child, "saved "), "1");
    child.write("\n");
    ASSERT_EQ(line_after(child, "recorded "), "1");
    ASSERT_EQ(line_after(child, "saved "), "2");
    kill_child(child);

    launch_and_load();
    const auto repaired = note(zguid);
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->title(), "Version 2");
    EXPECT_TRUE(repaired->snippet().startsWith("line 0 of mark2 line 1 of mark2"))
        << repaired->snippet().toStdString();
    EXPECT_EQ(search("mark2"), QStringList{zguid.toLower()});
    EXPECT_TRUE(search("mark1").isEmpty()) << "the search row is the file's too";
    const auto file_date = plat::FileManager::modification_date(note_file(zguid));
    ASSERT_OK(file_date);
    ASSERT_TRUE(repaired->date() && repaired->update_date());
    EXPECT_NEAR(repaired->date()->seconds_since_1970(), file_date.value().seconds_since_1970(), 0.001)
        << "listed as changed when its file was";
    end_run();

    // Nothing left to repair: the next start changes nothing.
    launch_and_load();
    EXPECT_EQ(note(zguid)->update_date()->seconds_since_1970(),
              repaired->update_date()->seconds_since_1970());
}

// A quit that ended every write leaves a mark, and the start after it reads
// nothing of the notes: neither the records nor the folders. That start
// takes the mark away, so a kill later in its run is repaired as ever.
TEST_F(LaunchRepairTest, AStartAfterACleanQuitLooksAtNothingAndAKilledRunAfterItIsRepaired) {
    // A first run that quits as the program does at its end.
    QProcess& first = start_child({"restart"});
    ASSERT_TRUE(first.waitForFinished(300000)) << "the first run ends";
    ASSERT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    const QString mark = data_folder() + "/.quit-clean";
    ASSERT_TRUE(QFileInfo::exists(mark)) << "the quit left its mark";
    // A probe of whether a start looks: a temporary file older than any run,
    // which a look removes at once. Only a killed write leaves one.
    const QString folder = QFileInfo(note_file(plat::new_uuid_string())).path();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString probe = folder + "/probe.kelpin.tmp-AbC123";
    {
        QFile file(probe);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                                     QFileDevice::FileModificationTime));
    }

    QProcess& child = start_child({"edit", "pause"});
    const QString zguid = line_after(child, "note ");
    ASSERT_EQ(line_after(child, "saved "), "1");
    EXPECT_TRUE(QFileInfo::exists(probe)) << "the start after a clean quit looked at the folders";
    EXPECT_FALSE(QFileInfo::exists(mark)) << "the start took the mark away";
    // Killed between writing the file of version 2 and updating its record.
    child.write("\n");
    ASSERT_EQ(line_after(child, "recorded "), "1");
    ASSERT_EQ(line_after(child, "saved "), "2");
    kill_child(child);

    launch_and_load();
    EXPECT_FALSE(QFileInfo::exists(probe)) << "the start after the kill looked";
    const auto repaired = note(zguid);
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->title(), "Version 2");
    EXPECT_EQ(search("mark2"), QStringList{zguid.toLower()});
}

TEST_F(LaunchRepairTest, KillsAtAnyMomentOfEditingLeaveEveryNoteListedAsItsFileReads) {
    std::mt19937 random(83); // fixed: a failure can be run again
    QStringList zguids;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        QProcess& child = start_child({"edit", "run"});
        zguids << line_after(child, "note ");
        ASSERT_EQ(line_after(child, "saved "), "1");
        // What the test varies is the moment of the kill: within the next
        // few versions, file written or record updated.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        kill_child(child);
    }
    launch_and_load();
    for (const QString& zguid : zguids) {
        SCOPED_TRACE(zguid.toStdString());
        const QString in_file = title_in_file(note_file(zguid));
        ASSERT_TRUE(in_file.startsWith("Version ")) << in_file.toStdString();
        const auto listed = note(zguid);
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed->title(), in_file);
        EXPECT_TRUE(search(QStringLiteral("mark") + in_file.mid(8)).contains(zguid.toLower()));
    }
}

TEST_F(LaunchRepairTest, NoteFilesWithoutARecordAreAdoptedOrMovedAsideAndInterruptedDeletionsEnd) {
    // Killed after its transaction wrote the note file, before the record was saved.
    QProcess& child = start_child({"create"});
    const QString half_made = line_after(child, "written ");
    ASSERT_FALSE(half_made.isEmpty());
    kill_child(child);
    ASSERT_TRUE(QFileInfo(note_file(half_made)).isFile());

    // A note file nothing can read (a disk fault), in no list.
    const QString broken = plat::new_uuid_string();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(note_file(broken)).path()));
    const QByteArray garbage("PK\x03\x04 not a whole zip archive");
    {
        QFile file(note_file(broken));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    // A complete deletion whose record went but whose folder stayed, and one
    // whose record was not deleted after all: marked folders both.
    const QString deleted = plat::new_uuid_string();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(note_file(deleted)).path()));
    ASSERT_TRUE(QFile::copy(note_file(half_made), note_file(deleted)));
    ASSERT_TRUE(QFile(QFileInfo(note_file(deleted)).dir().filePath(VDLLaunchRepair::deletion_marker))
                    .open(QIODevice::WriteOnly));

    launch_and_load();
    const auto adopted = note(half_made);
    ASSERT_TRUE(adopted) << "the note file got its record";
    EXPECT_EQ(adopted->title(), "New Note");
    EXPECT_EQ(adopted->snippet(), "Half made its second line");
    QList<int> kinds;
    for (const auto& label : adopted->labels())
        kinds << label->label_typex();
    EXPECT_TRUE(kinds.contains(int(label_type::all))) << "listed in Notes";
    EXPECT_TRUE(kinds.contains(int(label_type::recents)));
    EXPECT_EQ(search("half"), QStringList{half_made.toLower()});

    EXPECT_FALSE(note(broken));
    EXPECT_FALSE(QFileInfo::exists(note_file(broken)));
    QFile moved(data_folder() + QStringLiteral("/Recovered/%1/%1.kelpin").arg(broken));
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly)) << "moved, not deleted";
    EXPECT_EQ(moved.readAll(), garbage);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.front().startsWith(
        "Some notes couldn't be read | Notes that were in no list couldn't be read from their files (1)."))
        << alerts.front().toStdString();
    EXPECT_TRUE(alerts.front().contains(data_folder() + "/Recovered")) << alerts.front().toStdString();

    EXPECT_FALSE(note(deleted));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(note_file(deleted)).path())) << "the deletion was finished";
    EXPECT_EQ(all_notes().size(), 1);
    end_run();

    // A marked folder whose record is still there: the deletion was not
    // saved, so the note stays and loses the mark. Only a run that ended
    // in the middle of the deletion leaves that, and no mark of a clean quit.
    const QString marker = QFileInfo(note_file(half_made)).dir().filePath(VDLLaunchRepair::deletion_marker);
    ASSERT_TRUE(QFile(marker).open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile::remove(VDLLaunchRepair::clean_quit_mark_path()));
    alerts.clear();
    launch_and_load();
    EXPECT_TRUE(note(half_made));
    EXPECT_TRUE(QFileInfo(note_file(half_made)).isFile());
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
}

TEST_F(LaunchRepairTest, TemporaryFilesOfAKilledWriteAreRemovedAndTheNoteReadsWhole) {
    // The child writes a large note file again and again; a kill lands
    // inside a write nearly every time, and the test goes on until one has.
    QString zguid;
    QStringList left;
    for (int round = 0; round < 10 && left.isEmpty(); ++round) {
        QProcess& child = start_child({"write"});
        zguid = line_after(child, "note ");
        ASSERT_EQ(line_after(child, "writing "), "1");
        ASSERT_EQ(line_after(child, "writing "), "2");
        kill_child(child);
        left = leftovers();
    }
    ASSERT_EQ(left.size(), 1) << "no kill landed inside a write: " << left.join(' ').toStdString();
    EXPECT_TRUE(left.front().contains("/Notes/" + zguid + "/" + zguid + ".kelpin.tmp-"))
        << left.front().toStdString();

    launch_and_load();
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
    EXPECT_EQ(title_in_file(note_file(zguid)), "Version 1") << "the note file is whole";
}

TEST_F(LaunchRepairTest, AFirstLaunchKilledWhileMakingTheWelcomeNotesMakesTheRestAtTheNextStart) {
    QProcess& first = start_child({"welcome"});
    // Killed after a few notes, while the next ones are built and stored.
    for (QString count = line_after(first, "notes "); count.toInt() < 4; count = line_after(first, "notes "))
        ASSERT_FALSE(count.isEmpty());
    kill_child(first);

    QProcess& second = start_child({"restart"});
    ASSERT_TRUE(second.waitForFinished(300000)) << "the second start ends";
    ASSERT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    QString key;
    QString unfinished = "?";
    QStringList titles;
    for (const QString& line : QString::fromUtf8(second.readAllStandardOutput()).split('\n')) {
        if (line.startsWith("key "))
            key = line.mid(4);
        else if (line.startsWith("unfinished"))
            unfinished = line.mid(11);
        else if (line.startsWith("title "))
            titles << line.mid(6);
    }
    EXPECT_TRUE(key.startsWith("created, no sync (")) << key.toStdString();
    EXPECT_EQ(unfinished, "");
    EXPECT_EQ(titles.size(), 12) << titles.join(" | ").toStdString();
    EXPECT_EQ(QSet<QString>(titles.begin(), titles.end()).size(), titles.size()) << "none twice";
}

} // namespace

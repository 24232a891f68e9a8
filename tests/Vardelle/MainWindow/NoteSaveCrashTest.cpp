// A note being saved when its process dies (kill -9) is afterwards the old
// text or the new one, whole: never a broken file, never a missing one.

#include "Platform/Foundation/Uuid.h"
#include "Platform/Text/TextStorage.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"

#include "NoteSaveCrashSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include <csignal>
#include <sys/types.h>

namespace {

TEST(NoteSaveCrashTest, AKilledSaveLeavesTheOldOrTheNewNote) {
    // A killed process, not a lost disk: the files may live in memory, where
    // the saves' flushes to disk cost nothing and 200 rounds stay quick.
    const bool in_memory = QFileInfo(QStringLiteral("/dev/shm")).isWritable();
    QTemporaryDir tmp(in_memory ? QStringLiteral("/dev/shm/larkspan-crash-XXXXXX") : QString());
    ASSERT_TRUE(tmp.isValid());
    const QString base = tmp.filePath(QStringLiteral("base"));
    plat::Error error;
    ASSERT_TRUE(crash_test::set_up_framework(base, &error)) << error.description.toStdString();
    const QString zguid = plat::new_uuid_string();
    ASSERT_TRUE(QDir().mkpath(tmp.filePath(QStringLiteral("Notes/") + zguid)));
    const QString path = tmp.filePath(QStringLiteral("Notes/%1/%1.kelpin").arg(zguid));
    const QUrl url = QUrl::fromLocalFile(path);
    {
        auto document = KLPDocument::create();
        document->document_controller()->doc_assign_text_storage(
            std::make_shared<plat::TextStorage>(crash_test::version_text(0)));
        ASSERT_TRUE(document->saveToURL(url, KLPNotePackage::DocumentType,
                                        plat::SaveOperationType::SaveAsOperation, &error));
    }

    QProcess child;
    child.start(QStringLiteral(NOTE_SAVE_CHILD), {base, path});
    ASSERT_TRUE(child.waitForStarted());
    // The child's next line of output; empty when it has none to give. The
    // wait only bounds a hung child: a line comes as soon as it is written.
    // The child's start (framework, first read of the note) is the slow part,
    // and in a sanitized build under a parallel test run it can take tens of
    // seconds; a partial line is waited for until it is whole.
    auto next_line = [&child]() -> QByteArray {
        while (!child.canReadLine())
            if (!child.waitForReadyRead(120000))
                return {};
        return child.readLine().trimmed();
    };

    std::mt19937 random(47); // fixed: a failure can be run again
    int saved_versions_seen = 0;
    const QRegularExpression first_line(QStringLiteral("^Version (\\d+)\\n"));
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        child.write("go\n");
        const QByteArray started = next_line();
        ASSERT_TRUE(started.startsWith("worker "))
            << started.toStdString() << child.readAllStandardError().toStdString();
        const pid_t worker = pid_t(started.mid(7).toInt());
        // The moment of the kill is what the test varies: while the note is
        // opened or first saved in one round of four, otherwise after a save
        // and up to 3 ms into the next one.
        if (random() % 4 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        } else {
            const int saves = 1;
            for (int seen = 0; seen < saves;) {
                const QByteArray line = next_line();
                ASSERT_TRUE(line.startsWith("saved "))
                    << line.toStdString() << child.readAllStandardError().toStdString();
                ++seen;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        }
        ASSERT_EQ(::kill(worker, SIGKILL), 0);
        for (QByteArray line = next_line(); line != "ended"; line = next_line())
            ASSERT_FALSE(line.isEmpty()) << "the worker must end";

        auto document = KLPDocument::initWithContentsOfURL(url, KLPNotePackage::DocumentType, &error);
        ASSERT_TRUE(document) << "the note must open: " << error.description.toStdString();
        const QString text = document->document_controller()->doc_text_storage()->string();
        const QRegularExpressionMatch match = first_line.match(text);
        ASSERT_TRUE(match.hasMatch()) << text.left(40).toStdString();
        const int version = match.captured(1).toInt();
        ASSERT_EQ(text, crash_test::version_text(version)) << "a whole version, not part of one";
        if (version > 0)
            ++saved_versions_seen;
    }
    EXPECT_GT(saved_versions_seen, 0) << "the kills must have come after saves, too";
    child.closeWriteChannel();
    EXPECT_TRUE(child.waitForFinished());
}

} // namespace

// What a crash handler writes with. Crashing processes themselves are
// tested where the handlers are used (tests/Vardelle/Feedback).

#include "Platform/System/CrashSignals.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace crash = plat::CrashSignals;

namespace {

// A file that can't be opened reads as empty, which then fails the caller's check on the report's
// first characters.
QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(CrashSignalsTest, TheSixFatalSignalsByName) {
    EXPECT_EQ(crash::fatal_signals(),
              (std::array<int, 6>{SIGABRT, SIGSEGV, SIGILL, SIGBUS, SIGFPE, SIGTRAP}));
    EXPECT_EQ(SIGBUS, 7) << "on Linux; never written as a number";
}

TEST(CrashSignalsTest, AReportIsPrivateNewAndNeverFollowsALink) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.txt"));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older, longer report that must not show through");
    old.close();
    // The old file can be read by group and others, so the later 0600 check proves that opening a
    // report also tightens the mode of a file already there, not just that of a new one.
    ASSERT_TRUE(
        old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));

    const int fd = crash::open_report(QFile::encodeName(path).constData());
    ASSERT_GE(fd, 0);
    struct Row {
        long value;
        const char* text;
    };
    // LONG_MIN is the edge case: its positive counterpart doesn't fit in a long, so plain negation
    // before taking digits would overflow.
    for (const Row& row :
         {Row{0, "0"}, Row{11, "11"}, Row{-7, "-7"}, Row{LONG_MIN, "-9223372036854775808"}}) {
        EXPECT_TRUE(crash::write_decimal(fd, row.value));
        EXPECT_TRUE(crash::write_text(fd, "|"));
    }
    crash::write_backtrace(fd, 3);
    crash::close_report(fd);
    const QByteArray written = read_file(path);
    const QByteArray numbers = "0|11|-7|-9223372036854775808|";
    EXPECT_TRUE(written.startsWith(numbers)) << written.constData();
    // Trimming drops the line break after the last frame, which would otherwise split off an empty
    // fourth piece.
    EXPECT_EQ(written.mid(numbers.size()).trimmed().split('\n').size(), 3) << "one line per frame";
    EXPECT_FALSE(written.contains("older")) << "truncated";
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "a report may name what the user did: theirs alone";

    // The link's target doesn't exist yet. An open that followed the link could create it, so the
    // test checks both the -1 and that no file appeared.
    const QString target = dir.filePath(QStringLiteral("elsewhere"));
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    EXPECT_EQ(crash::open_report(QFile::encodeName(link).constData()), -1);
    EXPECT_FALSE(QFile::exists(target));
}

TEST(CrashSignalsTest, TextHelpersOutsideHandlers) {
    EXPECT_FALSE(crash::backtrace_lines(4).isEmpty());
    EXPECT_LE(crash::backtrace_lines(4).size(), 4);
    EXPECT_TRUE(crash::current_exception_type_name().isNull()) << "no exception is being handled";
    try {
        throw std::out_of_range("x");
    } catch (...) {
        // The name comes back readable, as written in source, not in the mangled form that
        // type_info::name() gives with GCC or Clang.
        EXPECT_EQ(crash::current_exception_type_name(), QStringLiteral("std::out_of_range"));
    }
}

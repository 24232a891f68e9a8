// The single-file zip writer: its layout, stored against deflated, and its
// archives as Python's zipfile and unzip read them.

#include "Vardelle/Feedback/VDLFeedbackZip.h"
#include "Platform/Foundation/Clock.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <zlib.h>

namespace {

// Reads two bytes, low byte first: 00 08 gives 0x0800. Each byte is made unsigned before it is
// widened, since a plain char of 0x80 or more could turn negative. Both bytes have to lie inside
// the array.
std::uint32_t u16(const QByteArray& b, qsizetype at) {
    return std::uint8_t(b[at]) | std::uint32_t(std::uint8_t(b[at + 1])) << 8;
}
// The low half comes first here as well: the bytes 00 00 A4 81 give 0x81A40000.
std::uint32_t u32(const QByteArray& b, qsizetype at) {
    return u16(b, at) | u16(b, at + 2) << 16;
}

QByteArray random_bytes(qsizetype n) {
    QByteArray out(n, Qt::Uninitialized);
    // A fixed seed gives the same bytes on each run, so whether deflate can shrink them does not
    // change between runs.
    QRandomGenerator generator(7);
    for (char& c : out)
        c = char(generator.bounded(256));
    return out;
}

// Runs a program on the archive; its exit code and output.
std::pair<int, QByteArray> run(const QString& program, const QStringList& arguments) {
    QProcess process;
    // Errors are merged into the output, so a failing test can print what the tool complained
    // about.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Also false when the program could not be started. The -1 keeps both cases apart from a
    // normal exit with 0.
    if (!process.waitForFinished(60'000))
        return {-1, "did not finish"};
    return {process.exitCode(), process.readAll()};
}

} // namespace

TEST(VDLFeedbackZipTest, LayoutOfAnArchive) {
    const QByteArray data(1000, 'a');
    const std::optional<QByteArray> zip = VDLFeedbackZip::single_file_zip(QStringLiteral("log.txt"), data);
    ASSERT_TRUE(zip);
    const qsizetype n = 7;
    // The compressed size in the local header. The places of everything behind the data are worked
    // out from it.
    const std::uint32_t compressed = u32(*zip, 18);
    // A local header of 30 bytes, a central one of 46 and an end record of 22, with the name in
    // both headers. The exact sum leaves no room for extra fields or a comment.
    EXPECT_EQ(zip->size(), 30 + n + compressed + 46 + n + 22);
    EXPECT_EQ(zip->left(4), QByteArray("PK\x03\x04"));
    EXPECT_EQ(u16(*zip, 4), 20u);
    // Bit 11 marks the name as UTF-8.
    EXPECT_EQ(u16(*zip, 6), 0x0800u);
    EXPECT_EQ(u16(*zip, 8), 8u) << "a thousand equal bytes are deflated";
    EXPECT_LT(compressed, 100u);
    // The checksum covers the data before compression, and is compared with zlib's own.
    EXPECT_EQ(u32(*zip, 14),
              std::uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(data.constData()), 1000)));
    EXPECT_EQ(u32(*zip, 22), 1000u);
    EXPECT_EQ(zip->mid(30, n), "log.txt");
    const qsizetype central = 30 + n + compressed;
    EXPECT_EQ(zip->mid(central, 4), QByteArray("PK\x01\x02"));
    // The upper half, 0x81A4, is the Unix mode 0100644: a regular file that its owner may write
    // and others may read.
    EXPECT_EQ(u32(*zip, central + 38), 0x81A40000u);
    EXPECT_EQ(u32(*zip, central + 42), 0u);
    // The central header has one more two-byte field near its start, so the same fields begin at
    // 10 there and at 8 in the local header.
    EXPECT_EQ(zip->mid(central + 10, 16), zip->mid(8, 16))
        << "method, time, date, CRC and sizes as in the local header";
    const qsizetype end = central + 46 + n;
    EXPECT_EQ(zip->mid(end, 4), QByteArray("PK\x05\x06"));
    EXPECT_EQ(u16(*zip, end + 8), 1u);
    // The directory holds one entry, so its size is 46 + 7 = 53 bytes, and it starts right behind
    // the data.
    EXPECT_EQ(u32(*zip, end + 12), std::uint32_t(46 + n));
    EXPECT_EQ(u32(*zip, end + 16), std::uint32_t(central));
}

TEST(VDLFeedbackZipTest, StoredWhenDeflateDoesNotShrinkAndEdgeInputs) {
    const QByteArray noise = random_bytes(4096);
    const std::optional<QByteArray> stored = VDLFeedbackZip::single_file_zip(QStringLiteral("n.bin"), noise);
    ASSERT_TRUE(stored);
    // Method 0 means stored: deflate would have made the noise longer, so the bytes follow the
    // 30-byte header and the 5-byte name unchanged.
    EXPECT_EQ(u16(*stored, 8), 0u);
    EXPECT_EQ(stored->mid(30 + 5, 4096), noise);

    const std::optional<QByteArray> empty = VDLFeedbackZip::single_file_zip(QStringLiteral("e"), {});
    ASSERT_TRUE(empty);
    // An empty file still makes a whole archive of 100 bytes, with the one-byte name counted once
    // in each header.
    EXPECT_EQ(empty->size(), 30 + 46 + 22 + 2 * 1);
    EXPECT_EQ(u16(*empty, 8), 0u);
    EXPECT_EQ(u32(*empty, 14), 0u);
    EXPECT_EQ(u32(*empty, 18), 0u);
    EXPECT_EQ(u32(*empty, 22), 0u);

    EXPECT_FALSE(VDLFeedbackZip::single_file_zip(QString(), "x")) << "an empty name";
    EXPECT_FALSE(VDLFeedbackZip::single_file_zip(QString(65'536, u'a'), "x")) << "a name past 65,535 bytes";
    // The name length is a 16-bit field, so 65,535 bytes is the longest name that fits.
    EXPECT_TRUE(VDLFeedbackZip::single_file_zip(QString(65'535, u'a'), "x"));
    // Empty input has no deflated form here, which is why the empty file above is stored.
    EXPECT_FALSE(VDLFeedbackZip::deflate_raw({}));
    EXPECT_EQ(VDLFeedbackZip::crc32({}), 0u);
    // The customary check value of CRC-32 for these nine digits.
    EXPECT_EQ(VDLFeedbackZip::crc32("123456789"), 0xCBF43926u);
}

TEST(VDLFeedbackZipTest, ArchivesPastThirtyTwoBitsAreRefused) {
    struct Row {
        std::uint64_t name;
        std::uint64_t data;
        bool fits;
    };
    // Headers and names take 98 bytes plus twice the name. In the second row the archive ends at
    // 2^32 - 217 + 100, below the limit; in the third at 2^32 - 117 + 298, which is 181 past it.
    // Only lengths are passed, so no such data is allocated.
    const Row rows[] = {
        {10, 1000, true},
        {1, 4'294'967'279ULL - 200, true},    // everything ends below 2^32
        {100, 4'294'967'279ULL - 100, false}, // the end record would pass 2^32
        {1, 4'294'967'280ULL, false},         // longer than any 32-bit entry
        {65'536, 10, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(VDLFeedbackZip::fits_zip32(row.name, row.data), row.fits) << row.name << " " << row.data;
}

TEST(VDLFeedbackZipTest, DeflateNeverHandsOutAStreamCutShort) {
    // Whatever fits, the stream inflates back to the input.
    for (const QByteArray& input : {QByteArray(5000, 'z'), random_bytes(3000), QByteArray("a")}) {
        const std::optional<QByteArray> deflated = VDLFeedbackZip::deflate_raw(input);
        ASSERT_TRUE(deflated);
        QByteArray back(input.size(), Qt::Uninitialized);
        z_stream stream{};
        // Negative window bits select raw deflate, without the zlib header and checksum, as a zip
        // entry holds it.
        ASSERT_EQ(inflateInit2(&stream, -15), Z_OK);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated->constData()));
        stream.avail_in = uInt(deflated->size());
        stream.next_out = reinterpret_cast<Bytef*>(back.data());
        stream.avail_out = uInt(back.size());
        // Z_STREAM_END is returned only once the final block has been read to its end, so a stream
        // cut short fails here.
        EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
        inflateEnd(&stream);
        EXPECT_EQ(back, input);
    }
}

TEST(VDLFeedbackZipTest, DosDateAndTimeInLocalTime) {
    // The date is 46 years after 1980, month 3, day 5: 46 * 512 + 3 * 32 + 5 = 0x5C65. The time is
    // 14 * 2048 + 7 * 32 + 4 = 0x70E4, with 9 seconds halved to 4.
    EXPECT_EQ(VDLFeedbackZip::dos_date_time(2026, 3, 5, 14, 7, 9), 0x5C6570E4u);
    EXPECT_EQ(VDLFeedbackZip::dos_date_time(1979, 12, 31, 23, 59, 59) >> 25, 0u) << "years before 1980 are 0";

    plat::ManualClock clock;
    const QDateTime written(QDate(2026, 3, 5), QTime(14, 7, 9), Qt::LocalTime);
    // The added half second has to be dropped, not rounded up to the next second.
    clock.set_wall_seconds(double(written.toSecsSinceEpoch()) + 0.5);
    plat::ScopedClock scoped(clock);
    EXPECT_EQ(VDLFeedbackZip::dos_date_time(), 0x5C6570E4u);
    const std::optional<QByteArray> zip = VDLFeedbackZip::single_file_zip(QStringLiteral("a"), "b");
    // The local header holds the time first and then the date, the two halves of the value above.
    EXPECT_EQ(u16(*zip, 10), 0x70E4u);
    EXPECT_EQ(u16(*zip, 12), 0x5C65u);
}

TEST(VDLFeedbackZipTest, StandardToolsOpenTheArchives) {
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    if (python.isEmpty() || unzip.isEmpty())
        GTEST_SKIP() << "python3 and unzip are in tools/packages.txt";
    QTemporaryDir dir;
    plat::ManualClock clock;
    clock.set_wall_seconds(
        double(QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9), Qt::LocalTime).toSecsSinceEpoch()));
    plat::ScopedClock scoped(clock);

    struct Row {
        QString name;
        QByteArray data;
        int method;
    };
    // One row that deflates, one that has to be stored and whose name is not ASCII, and one
    // without data.
    const Row rows[] = {
        {QStringLiteral("notes.txt"), QByteArray("line\n").repeated(2000), 8},
        {QStringLiteral("Überblick – Ωmega.bin"), random_bytes(10'000), 0},
        {QStringLiteral("empty"), {}, 0},
    };
    for (const Row& row : rows) {
        const QString archive = dir.filePath(QStringLiteral("a.zip"));
        QFile file(archive);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(VDLFeedbackZip::single_file_zip(row.name, row.data).value());
        // Closed so that buffered bytes are on disk before the tools open the archive.
        file.close();

        const auto [unzip_code, unzip_out] = run(unzip, {QStringLiteral("-t"), archive});
        EXPECT_EQ(unzip_code, 0) << unzip_out.toStdString();
        EXPECT_TRUE(unzip_out.contains("No errors detected")) << unzip_out.toStdString();

        const QString extracted = dir.filePath(QStringLiteral("out.bin"));
        // testzip() reads the entry and checks its CRC, and the unpacking into [i] fails unless
        // there is exactly one. What is printed is compared line by line below.
        const char* script = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
[i] = z.infolist()
assert i.flag_bits & 0x800
print(i.filename)
print(i.compress_type, i.date_time, i.external_attr >> 16 & 0o777, i.file_size)
open(sys.argv[2], "wb").write(z.read(i))
)";
        const auto [code, out] =
            run(python, {QStringLiteral("-c"), QString::fromUtf8(script), archive, extracted});
        ASSERT_EQ(code, 0) << out.toStdString();
        const QList<QByteArray> lines = out.split('\n');
        EXPECT_EQ(QString::fromUtf8(lines.value(0)), row.name);
        // Seconds are kept in steps of two, so 9 reads back as 8. The 420 is octal 0644 printed in
        // decimal.
        EXPECT_EQ(lines.value(1), QByteArray::number(row.method) + " (2026, 3, 5, 14, 7, 8) 420 " +
                                      QByteArray::number(row.data.size()));
        QFile back(extracted);
        ASSERT_TRUE(back.open(QIODevice::ReadOnly));
        EXPECT_EQ(back.readAll(), row.data) << row.name.toStdString();
    }
}

/*
 * Assembles a one-entry zip archive in memory: local header, name, data, central directory header,
 * name again, end record. single_file_zip() takes the checksum of the original bytes, tries
 * deflate_raw(), keeps whichever form is smaller and checks the total with fits_zip32() before
 * narrowing sizes to 32 bits. The numbers are appended field by field through put16() and put32(),
 * so the order of those calls is the file format.
 */
#include "Vardelle/Feedback/VDLFeedbackZip.h"

#include "Platform/Foundation/Clock.h"

#include <QDateTime>

#include <zlib.h>

#include <array>
#include <cmath>
#include <limits>

namespace VDLFeedbackZip {

namespace {

constexpr std::uint64_t MaxInput = 4'294'967'279ULL;
constexpr std::uint64_t MaxOffset = 0xFFFF'FFFFULL;

const std::array<std::uint32_t, 256>& crc_table() {
    // Built once, on first use; C++ makes the initialisation of a local static safe across
    // threads. Entry n is the checksum state after the eight bits of byte n, which lets crc32()
    // advance a byte at a time.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// Zip numbers are little-endian, so the low byte goes first: put32() of 0x04034B50 writes 50 4B 03
// 04, which begins with "PK".
void put16(QByteArray& out, std::uint32_t v) {
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

void put32(QByteArray& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

} // namespace

std::uint32_t crc32(const QByteArray& data) {
    const auto& table = crc_table();
    std::uint32_t c = 0xFFFFFFFFU;
    for (const char byte : data)
        c = table[(c ^ std::uint8_t(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFU;
}

std::optional<QByteArray> deflate_raw(const QByteArray& data) {
    if (data.isEmpty())
        return std::nullopt;
    const std::uint64_t n = std::uint64_t(data.size());
    // 100 bytes of input get 100 + 50 + 128 = 278 bytes of room. zlib counts in uInt, so room
    // beyond its range is refused here; single_file_zip() then stores the data uncompressed.
    const std::uint64_t room = n + n / 2 + 128;
    if (room > std::uint64_t(std::numeric_limits<uInt>::max()))
        return std::nullopt;
    QByteArray out(qsizetype(room), Qt::Uninitialized);
    z_stream stream{};
    // Negative window bits ask zlib for a raw stream without its own header and trailer, which a
    // zip entry must not contain.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(n);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(room);
    // All the input and the whole output buffer are supplied at once, so a single call with
    // Z_FINISH either completes the stream or fails.
    const int status = deflate(&stream, Z_FINISH);
    const uLong written = stream.total_out;
    deflateEnd(&stream);
    // A stream that did not reach its end is cut short: never hand it out.
    if (status != Z_STREAM_END || written == 0)
        return std::nullopt;
    out.truncate(qsizetype(written));
    return out;
}

bool fits_zip32(std::uint64_t name_bytes, std::uint64_t data_bytes) {
    // Checking each part first also keeps the 64-bit sum below from wrapping.
    if (data_bytes > MaxInput || name_bytes > 65'535)
        return false;
    // The fixed parts are 30, 46 and 22 bytes, and the name occurs twice: a 10-byte name with 1000
    // bytes of data makes 1118. A total of exactly 2^32 is allowed because its last byte is at
    // offset 0xFFFFFFFF.
    return 30 + name_bytes + data_bytes + 46 + name_bytes + 22 <= MaxOffset + 1;
}

std::uint32_t dos_date_time(int year, int month, int day, int hour, int minute, int second) {
    // Years count from 1980 in seven bits, and earlier ones become 1980. Seconds are halved to fit
    // five bits, so odd ones round down. 2024-03-15 14:30:45 gives the date 0x586F and the time
    // 0x73D6, together 0x586F73D6.
    const std::uint32_t dos_year = year < 1980 ? 0 : std::uint32_t(year - 1980);
    const std::uint32_t date = (dos_year << 9) | (std::uint32_t(month) << 5) | std::uint32_t(day);
    const std::uint32_t time =
        (std::uint32_t(hour) << 11) | (std::uint32_t(minute) << 5) | std::uint32_t(second / 2);
    return (date << 16) | time;
}

std::uint32_t dos_date_time() {
    const double now = plat::Clock::current().wall_seconds();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(now * 1000.0)), Qt::LocalTime);
    const QDate d = local.date();
    const QTime t = local.time();
    return dos_date_time(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

std::optional<QByteArray> single_file_zip(const QString& name, const QByteArray& data) {
    const std::uint64_t size = std::uint64_t(data.size());
    if (size > MaxInput)
        return std::nullopt;
    const QByteArray name_bytes = name.toUtf8();
    if (name_bytes.isEmpty() || name_bytes.size() > 65'535)
        return std::nullopt;

    const std::uint32_t crc = crc32(data);
    const std::optional<QByteArray> deflated = deflate_raw(data);
    // Compression must save at least one byte; equal size is stored, which also covers empty data
    // and a failed deflate.
    const bool compress = deflated && !deflated->isEmpty() && deflated->size() < data.size();
    const QByteArray& payload = compress ? *deflated : data;
    const std::uint32_t method = compress ? 8 : 0;

    const std::uint64_t n = std::uint64_t(name_bytes.size());
    // Every offset and size of the archive must fit in 32 bits, the end
    // record's last byte included.
    if (!fits_zip32(n, std::uint64_t(payload.size())))
        return std::nullopt;
    // The central directory starts right after the entry: a 5-byte name and 100 bytes of payload
    // put it at 135.
    const std::uint64_t central_offset = 30 + n + std::uint64_t(payload.size());

    const std::uint32_t stamp = dos_date_time();
    const std::uint32_t dos_time = stamp & 0xFFFF;
    const std::uint32_t dos_date = stamp >> 16;

    QByteArray out;
    out.reserve(qsizetype(central_offset + 46 + n + 22));
    // Local file header.
    put32(out, 0x04034B50);
    put16(out, 20);
    // This flag marks the name as UTF-8, matching toUtf8() above; the central header must repeat
    // it.
    put16(out, 0x0800);
    put16(out, method);
    put16(out, dos_time);
    put16(out, dos_date);
    put32(out, crc);
    // The stored size comes first, then the original size; they are equal when the entry is not
    // compressed.
    put32(out, std::uint32_t(payload.size()));
    put32(out, std::uint32_t(size));
    put16(out, std::uint32_t(n));
    put16(out, 0);
    out.append(name_bytes);
    out.append(payload);
    // Central directory header.
    put32(out, 0x02014B50);
    put16(out, 20);
    put16(out, 20);
    put16(out, 0x0800);
    put16(out, method);
    put16(out, dos_time);
    put16(out, dos_date);
    put32(out, crc);
    put32(out, std::uint32_t(payload.size()));
    put32(out, std::uint32_t(size));
    put16(out, std::uint32_t(n));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    // The upper 16 bits are the Unix mode 0100644: a regular file its owner can write and everyone
    // can read.
    put32(out, 0x81A40000U);
    // The local header's offset is zero because the entry opens the archive.
    put32(out, 0);
    out.append(name_bytes);
    // End of central directory.
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    // The directory's size is its one header of 46 bytes plus the name, followed by its offset.
    put32(out, std::uint32_t(46 + n));
    put32(out, std::uint32_t(central_offset));
    put16(out, 0);
    return out;
}

} // namespace VDLFeedbackZip

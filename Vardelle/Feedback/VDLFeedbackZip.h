#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// A zip archive of exactly one file, for attachments the feedback service
// does not take as they are: the entry is DEFLATE-compressed when that makes
// it smaller and stored otherwise. No ZIP64: an archive whose sizes or
// offsets would not fit 32 bits is refused. Pure apart from reading the
// clock; any thread.
namespace VDLFeedbackZip {

// The archive, or none for an empty name, a name over 65,535 UTF-8 bytes,
// or contents too large for a 32-bit archive.
std::optional<QByteArray> single_file_zip(const QString& name, const QByteArray& data);
// The CRC-32 of zip and PNG (reflected polynomial 0xEDB88320); 0 for no bytes.
std::uint32_t crc32(const QByteArray& data);
// A bare RFC 1951 stream within n + n/2 + 128 bytes; none for empty input
// or when the encoder could not finish in that room.
std::optional<QByteArray> deflate_raw(const QByteArray& data);
// Whether an archive of a name of `name_bytes` and `data_bytes` of entry
// data keeps every size and offset, up to its last byte, within 32 bits.
bool fits_zip32(std::uint64_t name_bytes, std::uint64_t data_bytes);
// Now in the local time zone: the MS-DOS date in the upper 16 bits, the
// time in the lower 16.
std::uint32_t dos_date_time();
// The same for a given local date and time.
std::uint32_t dos_date_time(int year, int month, int day, int hour, int minute, int second);

} // namespace VDLFeedbackZip

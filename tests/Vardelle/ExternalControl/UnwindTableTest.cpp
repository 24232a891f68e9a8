// A command refuses by throwing, and the dispatcher catches the refusal. The
// unwinder finds each function's frame description through the binary
// search table of .eh_frame_hdr; when that table names an empty description
// (a range of zero bytes, which GCC emits for an empty cold part of a
// function) at the start address of a real function, the real one is never
// found, the throw finds no handler and the program ends in std::terminate.
// Some linkers put such entries in the table. These tests read the tables of
// the program and of this test's own binaries and refuse any such entry.
#include <QFile>
#include <QString>
#include <QStringList>

#include <elf.h>
#include <link.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>

namespace {

// Reads little-endian values out of a whole file mapped into memory; every
// read past the end gives nullopt.
class ElfBytes {
public:
    ElfBytes(const uchar* data, qint64 size) : m_data(data), m_size(data ? std::uint64_t(size) : 0) {}

    template <class T> std::optional<T> at(std::uint64_t offset) const {
        if (offset + sizeof(T) > m_size)
            return std::nullopt;
        T value;
        std::memcpy(&value, m_data + offset, sizeof(T));
        return value;
    }

    std::optional<std::uint64_t> uleb(std::uint64_t& offset) const {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const auto byte = at<std::uint8_t>(offset++);
            if (!byte)
                return std::nullopt;
            value |= std::uint64_t(*byte & 0x7f) << shift;
            if (!(*byte & 0x80))
                return value;
        }
        return std::nullopt;
    }

    std::optional<QByteArray> c_string(std::uint64_t& offset) const {
        QByteArray text;
        while (const auto c = at<char>(offset++)) {
            if (*c == 0)
                return text;
            text += *c;
        }
        return std::nullopt;
    }

    // The file offset of a virtual address, through the loadable segments.
    std::optional<std::uint64_t> offset_of(std::uint64_t address) const {
        const auto header = at<Elf64_Ehdr>(0);
        if (!header)
            return std::nullopt;
        for (int i = 0; i < header->e_phnum; ++i) {
            const auto segment = at<Elf64_Phdr>(header->e_phoff + std::uint64_t(i) * header->e_phentsize);
            if (segment && segment->p_type == PT_LOAD && address >= segment->p_vaddr &&
                address < segment->p_vaddr + segment->p_filesz)
                return address - segment->p_vaddr + segment->p_offset;
        }
        return std::nullopt;
    }

    std::optional<Elf64_Phdr> segment(std::uint32_t type) const {
        const auto header = at<Elf64_Ehdr>(0);
        if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
            header->e_ident[EI_CLASS] != ELFCLASS64)
            return std::nullopt;
        for (int i = 0; i < header->e_phnum; ++i) {
            const auto segment = at<Elf64_Phdr>(header->e_phoff + std::uint64_t(i) * header->e_phentsize);
            if (segment && segment->p_type == type)
                return segment;
        }
        return std::nullopt;
    }

private:
    const uchar* m_data;
    std::uint64_t m_size;
};

constexpr std::uint8_t kOmit = 0xff;

// The size in bytes of a pointer in `encoding`'s format (its low four bits).
std::optional<int> pointer_size(std::uint8_t encoding) {
    switch (encoding & 0x0f) {
    case 0x00: // absptr
    case 0x04: // udata8
    case 0x0c: // sdata8
        return 8;
    case 0x02: // udata2
    case 0x0a: // sdata2
        return 2;
    case 0x03: // udata4
    case 0x0b: // sdata4
        return 4;
    default:
        return std::nullopt;
    }
}

// The pointer encoding of the FDEs of the CIE at `cie`: its 'R' augmentation.
std::optional<std::uint8_t> fde_encoding(const ElfBytes& elf, std::uint64_t cie) {
    const auto length = elf.at<std::uint32_t>(cie);
    if (!length || *length == 0xffffffff)
        return std::nullopt;
    std::uint64_t at = cie + 8; // length, CIE id
    const auto version = elf.at<std::uint8_t>(at++);
    const auto augmentation = elf.c_string(at);
    if (!version || !augmentation)
        return std::nullopt;
    if (!augmentation->startsWith('z'))
        return std::uint8_t(0x00);
    if (!elf.uleb(at) || !elf.uleb(at)) // code and data alignment (the second is signed, same length)
        return std::nullopt;
    if (*version == 1)
        ++at;
    else if (!elf.uleb(at))
        return std::nullopt;
    if (!elf.uleb(at)) // augmentation data length
        return std::nullopt;
    for (qsizetype i = 1; i < augmentation->size(); ++i) {
        const char c = augmentation->at(i);
        if (c == 'R')
            return elf.at<std::uint8_t>(at);
        if (c == 'L') {
            ++at;
        } else if (c == 'P') {
            const auto personality = elf.at<std::uint8_t>(at++);
            const auto size = personality ? pointer_size(*personality) : std::nullopt;
            if (!size)
                return std::nullopt;
            at += std::uint64_t(*size);
        } else {
            return std::nullopt;
        }
    }
    return std::uint8_t(0x00);
}

struct TableReading {
    QString problem; // empty when the table could be read
    int entries = 0;
    QStringList empty_entries; // start addresses of zero-range entries
};

// Reads the binary search table of the file's .eh_frame_hdr and the range
// of each description it names.
TableReading read_search_table(const QString& path) {
    TableReading reading;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        reading.problem = QStringLiteral("cannot read ") + path;
        return reading;
    }
    const ElfBytes elf(file.map(0, file.size()), file.size());
    const auto header_segment = elf.segment(PT_GNU_EH_FRAME);
    if (!header_segment) {
        reading.problem = path + QStringLiteral(" has no .eh_frame_hdr");
        return reading;
    }
    const std::uint64_t header = header_segment->p_offset;
    const std::uint64_t header_address = header_segment->p_vaddr;
    const auto version = elf.at<std::uint8_t>(header);
    const auto frame_encoding = elf.at<std::uint8_t>(header + 1);
    const auto count_encoding = elf.at<std::uint8_t>(header + 2);
    const auto table_encoding = elf.at<std::uint8_t>(header + 3);
    // The one layout the linkers write on this platform: a 4-byte frame
    // pointer, a 4-byte count and a table of 4-byte entries relative to the
    // header.
    if (version != 1 || frame_encoding != 0x1b || count_encoding != 0x03 || table_encoding != 0x3b) {
        reading.problem = path + QStringLiteral(": unexpected .eh_frame_hdr layout");
        return reading;
    }
    const auto count = elf.at<std::uint32_t>(header + 8);
    if (!count) {
        reading.problem = path + QStringLiteral(": truncated .eh_frame_hdr");
        return reading;
    }
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto start = elf.at<std::int32_t>(header + 12 + 8ull * i);
        const auto fde_relative = elf.at<std::int32_t>(header + 16 + 8ull * i);
        const auto fde =
            fde_relative ? elf.offset_of(header_address + std::int64_t(*fde_relative)) : std::nullopt;
        const auto cie_pointer = fde ? elf.at<std::uint32_t>(*fde + 4) : std::nullopt;
        if (!start || !fde || !cie_pointer) {
            reading.problem = path + QStringLiteral(": unreadable table entry %1").arg(i);
            return reading;
        }
        const auto encoding = fde_encoding(elf, *fde + 4 - *cie_pointer);
        const auto size = encoding && *encoding != kOmit ? pointer_size(*encoding) : std::nullopt;
        if (!size) {
            reading.problem = path + QStringLiteral(": unreadable CIE of entry %1").arg(i);
            return reading;
        }
        // The range follows the start address and has its size, unsigned.
        const std::uint64_t range_at = *fde + 8 + std::uint64_t(*size);
        std::optional<std::uint64_t> range;
        if (*size == 8)
            range = elf.at<std::uint64_t>(range_at);
        else if (*size == 4)
            range = elf.at<std::uint32_t>(range_at);
        else if (const auto short_range = elf.at<std::uint16_t>(range_at))
            range = *short_range;
        if (!range) {
            reading.problem = path + QStringLiteral(": truncated description of entry %1").arg(i);
            return reading;
        }
        ++reading.entries;
        if (*range == 0)
            reading.empty_entries << QString::number(header_address + std::int64_t(*start), 16);
    }
    return reading;
}

// This test's own binary and the project's libraries it has loaded.
QStringList own_binaries() {
    QStringList paths{QStringLiteral("/proc/self/exe")};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const QString name = QString::fromLocal8Bit(info->dlpi_name);
            if (name.contains(QLatin1String("/Platform/libPlatform")) ||
                name.contains(QLatin1String("/Orvane/libOrvane")))
                static_cast<QStringList*>(data)->append(name);
            return 0;
        },
        &paths);
    return paths;
}

TEST(UnwindTableTest, EveryEntryOfTheProgramsSearchTablesDescribesCode) {
    QStringList paths = own_binaries();
    paths << QStringLiteral(VARDELLE_PROGRAM);
    EXPECT_GE(paths.size(), 3) << "the program, this test and at least one of our libraries";
    for (const QString& path : paths) {
        const TableReading reading = read_search_table(path);
        ASSERT_TRUE(reading.problem.isEmpty()) << reading.problem.toStdString();
        EXPECT_GT(reading.entries, 100) << path.toStdString();
        EXPECT_TRUE(reading.empty_entries.isEmpty())
            << path.toStdString() << ": the unwinder cannot find the functions at 0x"
            << reading.empty_entries.join(QStringLiteral(", 0x")).toStdString()
            << " (empty descriptions in .eh_frame_hdr); an exception thrown there ends the program";
    }
}

} // namespace

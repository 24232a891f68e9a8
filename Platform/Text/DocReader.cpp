// Word 97 binary documents (.doc), read as the other word-processor readers
// read theirs: a compound file (sectors chained through an allocation
// table) holding the "WordDocument" stream (the file information block,
// the text and the formatting pages) and a table stream ("0Table" or
// "1Table": the piece table, the style sheet, the list tables and the
// indexes of the formatting pages).
//
// What it keeps: the text in paragraphs, headings by their style (the
// built-in heading styles, or an outline level), quotes by their style,
// bold, italic, underline and strikethrough, links of HYPERLINK fields,
// list items with the markers their list definitions give, and tables as
// rows of cell texts. Field instructions, hidden and deleted text,
// footnote and picture anchors are left out.
//
// Every number read from the file is checked against the bytes that are
// there: a chain, table or page that points outside its stream ends the
// reading of that part, never the program.

#include "Platform/Text/ParagraphStyle.h"
#include "Platform/Text/RichTextBuilder.h"
#include "Platform/Text/RichTextReader.h"

#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace plat {

namespace doc_reader {

namespace {

constexpr quint32 EndOfChain = 0xFFFFFFFE;
constexpr qsizetype MaxDirectoryEntries = 100000;
constexpr qsizetype MaxRuns = 2000000;
constexpr int MaxFieldDepth = 32;

// Little-endian reads that give 0 outside the bytes.
quint8 u8(const QByteArray& b, qsizetype at) {
    return at >= 0 && at < b.size() ? quint8(b.at(at)) : 0;
}
quint16 u16(const QByteArray& b, qsizetype at) {
    return at >= 0 && at <= b.size() - 2 ? qFromLittleEndian<quint16>(b.constData() + at) : 0;
}
quint32 u32(const QByteArray& b, qsizetype at) {
    return at >= 0 && at <= b.size() - 4 ? qFromLittleEndian<quint32>(b.constData() + at) : 0;
}
bool has(const QByteArray& b, qint64 at, qint64 length) {
    return at >= 0 && length >= 0 && at <= b.size() && length <= b.size() - at;
}

Error not_readable(const QString& why) {
    return Error(RichTextErrorDomain, int(RichTextError::NotReadable), why);
}

// MARK: Compound file

class CompoundFile {
public:
    static Result<CompoundFile> open(const QByteArray& file) {
        static const QByteArray signature = QByteArray::fromHex("D0CF11E0A1B11AE1");
        if (file.size() < 512 || !file.startsWith(signature))
            return not_readable(QStringLiteral("The file is not a Word document."));
        CompoundFile cf;
        cf.m_file = file;
        const int shift = u16(file, 0x1E);
        if (shift != 9 && shift != 12)
            return not_readable(QStringLiteral("The document cannot be read."));
        cf.m_sector = qsizetype(1) << shift;
        cf.m_mini_cutoff = u32(file, 0x38);
        const qint64 sectors = (file.size() - cf.m_sector) / cf.m_sector + 1;

        // The sectors of the allocation table: 109 in the header, the rest
        // in a chain of their own.
        std::vector<quint32> fat_sectors;
        const quint32 fat_count = u32(file, 0x2C);
        if (fat_count > sectors)
            return not_readable(QStringLiteral("The document cannot be read."));
        for (int i = 0; i < 109 && fat_sectors.size() < fat_count; ++i)
            fat_sectors.push_back(u32(file, 0x4C + 4 * i));
        quint32 difat = u32(file, 0x44);
        for (qint64 guard = 0; fat_sectors.size() < fat_count && difat < sectors && guard < sectors;
             ++guard) {
            const qsizetype at = cf.offset(difat);
            const qsizetype per = cf.m_sector / 4 - 1;
            for (qsizetype i = 0; i < per && fat_sectors.size() < fat_count; ++i)
                fat_sectors.push_back(u32(file, at + 4 * i));
            difat = u32(file, at + 4 * per);
        }
        for (const quint32 s : fat_sectors) {
            if (s >= sectors)
                return not_readable(QStringLiteral("The document cannot be read."));
            const qsizetype at = cf.offset(s);
            for (qsizetype i = 0; i < cf.m_sector / 4; ++i)
                cf.m_fat.push_back(u32(file, at + 4 * i));
        }

        const std::optional<QByteArray> directory = cf.chain(u32(file, 0x30), -1, false);
        if (!directory)
            return not_readable(QStringLiteral("The document cannot be read."));
        for (qsizetype at = 0;
             at + 128 <= directory->size() && qsizetype(cf.m_entries.size()) < MaxDirectoryEntries;
             at += 128) {
            Entry entry;
            const int name_bytes = std::clamp<int>(u16(*directory, at + 0x40), 0, 64);
            entry.name = QString::fromUtf16(reinterpret_cast<const char16_t*>(directory->constData() + at),
                                            std::max(0, name_bytes / 2 - 1));
            entry.type = u8(*directory, at + 0x42);
            entry.start = u32(*directory, at + 0x74);
            entry.size = u32(*directory, at + 0x78);
            // Version 4 files give the size in 64 bits; nothing read here
            // comes near 4 GB.
            if (cf.m_sector == 4096 && u32(*directory, at + 0x7C) != 0)
                entry.size = 0xFFFFFFFF;
            cf.m_entries.push_back(entry);
        }
        if (cf.m_entries.empty() || cf.m_entries.front().type != 5)
            return not_readable(QStringLiteral("The document cannot be read."));
        const Entry& root = cf.m_entries.front();
        if (root.size > 0) {
            const auto mini_stream = cf.chain(root.start, root.size, false);
            const auto mini_fat = cf.chain(u32(file, 0x3C), -1, false);
            if (mini_stream && mini_fat) {
                cf.m_mini_stream = *mini_stream;
                for (qsizetype i = 0; i + 4 <= mini_fat->size(); i += 4)
                    cf.m_mini_fat.push_back(u32(*mini_fat, i));
            }
        }
        return cf;
    }

    // The stream of that name (in any storage; the first found), or none.
    std::optional<QByteArray> stream(const QString& name, qint64 max_bytes) const {
        for (const Entry& entry : m_entries) {
            if (entry.type != 2 || entry.name.compare(name, Qt::CaseInsensitive) != 0)
                continue;
            if (entry.size > quint64(max_bytes))
                return std::nullopt;
            return chain(entry.start, qint64(entry.size), entry.size < m_mini_cutoff);
        }
        return std::nullopt;
    }

private:
    struct Entry {
        QString name;
        int type = 0;
        quint32 start = EndOfChain;
        quint64 size = 0;
    };

    qsizetype offset(quint32 sector) const { return (qsizetype(sector) + 1) * m_sector; }

    // The bytes of the chain from `start`: `size` of them, or every sector of
    // the chain for a negative size. None when the chain leaves the table,
    // loops or is shorter than `size`.
    std::optional<QByteArray> chain(quint32 start, qint64 size, bool mini) const {
        const std::vector<quint32>& table = mini ? m_mini_fat : m_fat;
        const QByteArray& source = mini ? m_mini_stream : m_file;
        const qsizetype sector = mini ? 64 : m_sector;
        QByteArray out;
        if (size >= 0) {
            if (size > source.size())
                return std::nullopt;
            out.reserve(qsizetype(size));
        }
        quint32 at = start;
        for (std::size_t steps = 0; at != EndOfChain; ++steps) {
            if (size >= 0 && out.size() >= size)
                break;
            if (at >= table.size() || steps > table.size())
                return std::nullopt;
            const qsizetype from = mini ? qsizetype(at) * 64 : offset(at);
            if (!has(source, from, sector)) {
                // The last sector of a file may stop short.
                if (from >= source.size())
                    return std::nullopt;
                out.append(source.mid(from));
            } else {
                out.append(source.constData() + from, sector);
            }
            at = table[at];
        }
        if (size < 0)
            return out;
        if (out.size() < size)
            return std::nullopt;
        out.truncate(qsizetype(size));
        return out;
    }

    QByteArray m_file;
    qsizetype m_sector = 512;
    quint32 m_mini_cutoff = 4096;
    std::vector<quint32> m_fat;
    std::vector<quint32> m_mini_fat;
    QByteArray m_mini_stream;
    std::vector<Entry> m_entries;
};

// MARK: Property modifiers

// Calls `visit(sprm, operand)` for each modifier of a list; the operand of a
// variable one starts with its size.
template <class Visit> void each_sprm(const QByteArray& list, Visit visit) {
    qsizetype i = 0;
    while (i + 2 <= list.size()) {
        const quint16 sprm = u16(list, i);
        i += 2;
        qsizetype length = 0;
        switch (sprm >> 13) {
        case 0:
        case 1:
            length = 1;
            break;
        case 2:
        case 4:
        case 5:
            length = 2;
            break;
        case 3:
            length = 4;
            break;
        case 7:
            length = 3;
            break;
        default: // 6: variable
            if (sprm == 0xD608 || sprm == 0xD606) {
                // A table definition counts its size in two bytes, plus one.
                length = qsizetype(u16(list, i)) + 1;
            } else if (sprm == 0xC615 && u8(list, i) == 255) {
                const qsizetype deleted = u8(list, i + 1);
                length = 3 + 4 * deleted + 3 * qsizetype(u8(list, i + 2 + 4 * deleted));
            } else {
                length = 1 + qsizetype(u8(list, i));
            }
            break;
        }
        if (length > list.size() - i)
            return;
        visit(sprm, list.mid(i, length));
        i += length;
    }
}

// A toggle's value against the style's: 0 off, 1 on, 0x80 the style's,
// 0x81 its opposite.
bool toggled(quint8 operand, bool base) {
    switch (operand) {
    case 0:
        return false;
    case 1:
        return true;
    case 0x80:
        return base;
    case 0x81:
        return !base;
    default:
        return base;
    }
}

struct CharProps {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool hidden = false; // hidden or deleted: not shown
};

CharProps apply_character(const QByteArray& grpprl, CharProps props, const CharProps& base) {
    each_sprm(grpprl, [&](quint16 sprm, const QByteArray& op) {
        switch (sprm) {
        case 0x0835:
            props.bold = toggled(u8(op, 0), base.bold);
            break;
        case 0x0836:
            props.italic = toggled(u8(op, 0), base.italic);
            break;
        case 0x0837:
        case 0x2A53:
            props.strike = toggled(u8(op, 0), base.strike);
            break;
        case 0x2A3E:
            props.underline = u8(op, 0) != 0;
            break;
        case 0x083C: // hidden
        case 0x0800: // deleted in a revision
            props.hidden = toggled(u8(op, 0), false);
            break;
        default:
            break;
        }
    });
    return props;
}

struct ParaProps {
    int ilfo = 0;
    int ilvl = 0;
    int outline = 9; // 0 to 8 a level; 9 body text
    bool in_table = false;
    bool row_end = false;
    bool header_row = false;
};

void apply_paragraph(const QByteArray& grpprl, ParaProps& props) {
    each_sprm(grpprl, [&](quint16 sprm, const QByteArray& op) {
        switch (sprm) {
        case 0x460B:
            props.ilfo = qint16(u16(op, 0));
            break;
        case 0x260A:
            props.ilvl = std::clamp<int>(u8(op, 0), 0, 8);
            break;
        case 0x2640:
            props.outline = u8(op, 0);
            break;
        case 0x2416:
            props.in_table = u8(op, 0) != 0;
            break;
        case 0x6649:
            props.in_table = props.in_table || qint32(u32(op, 0)) > 0;
            break;
        case 0x2417:
            props.row_end = u8(op, 0) != 0;
            break;
        case 0x3404:
            props.header_row = u8(op, 0) != 0;
            break;
        default:
            break;
        }
    });
}

// MARK: Styles and lists

struct DocStyle {
    int sti = 0x0FFE;
    int base = 0x0FFF;
    QString name;
    QByteArray paragraph; // its paragraph modifiers
    QByteArray character; // its character modifiers
};

std::vector<DocStyle> read_styles(const QByteArray& table, quint32 fc, quint32 lcb) {
    std::vector<DocStyle> styles;
    if (!has(table, fc, lcb) || lcb < 6)
        return styles;
    const QByteArray stsh = table.mid(fc, lcb);
    const qsizetype cb_stshi = u16(stsh, 0);
    const int count = u16(stsh, 2);
    const qsizetype base_size = u16(stsh, 4);
    qsizetype at = 2 + cb_stshi;
    for (int i = 0; i < count && at + 2 <= stsh.size(); ++i) {
        const qsizetype cb = u16(stsh, at);
        at += 2;
        DocStyle style;
        if (cb > 0 && has(stsh, at, cb) && base_size >= 10 && base_size < cb) {
            const QByteArray std_bytes = stsh.mid(at, cb);
            style.sti = u16(std_bytes, 0) & 0x0FFF;
            const int kind = u16(std_bytes, 2) & 0x000F;
            style.base = u16(std_bytes, 2) >> 4;
            const int upx_count = u16(std_bytes, 4) & 0x000F;
            qsizetype p = base_size;
            const qsizetype chars = u16(std_bytes, p);
            if (has(std_bytes, p + 2, 2 * chars)) {
                style.name = QString::fromUtf16(
                    reinterpret_cast<const char16_t*>(std_bytes.constData() + p + 2), chars);
                p += 2 + 2 * chars + 2;
            } else {
                p = std_bytes.size();
            }
            // The property lists, each on an even offset: a paragraph
            // style's paragraph list (after its style index), then its
            // character list; a character style's character list.
            for (int u = 0; u < upx_count && p + 2 <= std_bytes.size(); ++u) {
                p += p % 2;
                const qsizetype size = u16(std_bytes, p);
                p += 2;
                if (!has(std_bytes, p, size))
                    break;
                const QByteArray upx = std_bytes.mid(p, size);
                if (kind == 1 && u == 0)
                    style.paragraph = upx.mid(2);
                else if ((kind == 1 && u == 1) || (kind == 2 && u == 0))
                    style.character = upx;
                p += size;
            }
        }
        styles.push_back(style);
        at += cb;
    }
    return styles;
}

struct ListLevel {
    int start = 1;
    int nfc = 0; // 0 decimal, 23 bullet, 255 none
};

struct ListDefinition {
    qint32 lsid = 0;
    std::vector<ListLevel> levels;
};

struct Lists {
    std::vector<ListDefinition> definitions;
    std::vector<qint32> overrides; // ilfo - 1 → lsid
    // ilfo - 1 → level → the number an override restarts that level at.
    std::vector<std::map<int, int>> restarts;

    const ListDefinition* for_ilfo(int ilfo) const {
        if (ilfo <= 0 || ilfo > int(overrides.size()))
            return nullptr;
        for (const ListDefinition& d : definitions)
            if (d.lsid == overrides[std::size_t(ilfo - 1)])
                return &d;
        return nullptr;
    }
};

Lists read_lists(const QByteArray& table, quint32 fc_lst, quint32 lcb_lst, quint32 fc_lfo, quint32 lcb_lfo) {
    Lists lists;
    if (has(table, fc_lst, lcb_lst) && lcb_lst >= 2) {
        const QByteArray plf = table.mid(fc_lst, lcb_lst);
        const int count = std::clamp<int>(qint16(u16(plf, 0)), 0, int(plf.size() / 28));
        std::vector<bool> simple;
        for (int i = 0; i < count; ++i) {
            const qsizetype at = 2 + 28 * i;
            ListDefinition d;
            d.lsid = qint32(u32(plf, at));
            simple.push_back((u8(plf, at + 26) & 1) != 0);
            lists.definitions.push_back(d);
        }
        // The levels follow the definitions, in the table stream itself.
        qsizetype at = qsizetype(fc_lst) + 2 + 28 * qsizetype(count);
        for (int i = 0; i < count; ++i) {
            const int levels = simple[std::size_t(i)] ? 1 : 9;
            for (int l = 0; l < levels && has(table, at, 28); ++l) {
                ListLevel level;
                level.start = std::clamp<int>(qint32(u32(table, at)), 0, 1000000);
                level.nfc = u8(table, at + 4);
                const qsizetype papx = u8(table, at + 25);
                const qsizetype chpx = u8(table, at + 24);
                at += 28 + papx + chpx;
                at += 2 + 2 * qsizetype(u16(table, at)); // the number text
                lists.definitions[std::size_t(i)].levels.push_back(level);
            }
        }
    }
    if (has(table, fc_lfo, lcb_lfo) && lcb_lfo >= 4) {
        const QByteArray plf = table.mid(fc_lfo, lcb_lfo);
        const qint64 count = std::clamp<qint64>(qint32(u32(plf, 0)), 0, (plf.size() - 4) / 16);
        for (qint64 i = 0; i < count; ++i)
            lists.overrides.push_back(qint32(u32(plf, 4 + 16 * i)));
        // After the overrides, each one's levels that it changes: a start
        // number, and perhaps a level definition of its own.
        lists.restarts.resize(std::size_t(count));
        qsizetype at = 4 + 16 * count;
        for (qint64 i = 0; i < count && at + 4 <= plf.size(); ++i) {
            const int levels = u8(plf, 4 + 16 * i + 12);
            at += 4;
            for (int l = 0; l < levels && at + 8 <= plf.size(); ++l) {
                const qint32 start = qint32(u32(plf, at));
                const quint32 bits = u32(plf, at + 4);
                at += 8;
                if (bits & 0x10)
                    lists.restarts[std::size_t(i)][int(bits & 0x0F)] = std::clamp<qint32>(start, 0, 1000000);
                if (bits & 0x20) {
                    const qsizetype papx = u8(plf, at + 25);
                    const qsizetype chpx = u8(plf, at + 24);
                    at += 28 + papx + chpx;
                    at += 2 + 2 * qsizetype(u16(plf, at));
                }
            }
        }
    }
    return lists;
}

// MARK: Formatting pages

struct FormattedRun {
    quint32 fc_start = 0;
    quint32 fc_end = 0;
    int istd = 0;      // paragraph runs only
    QByteArray grpprl; // empty: no properties of its own
};

// The runs of the pages that a bin table names, in file order. Each page
// of 512 bytes ends with its run count; paragraph pages give 13 bytes per
// run, character pages 1.
std::vector<FormattedRun> read_pages(const QByteArray& word, const QByteArray& table, quint32 fc, quint32 lcb,
                                     bool paragraphs) {
    std::vector<FormattedRun> runs;
    if (!has(table, fc, lcb) || lcb < 12)
        return runs;
    const qsizetype count = (qsizetype(lcb) - 4) / 8;
    for (qsizetype i = 0; i < count; ++i) {
        const quint32 pn = u32(table, fc + 4 * (count + 1) + 4 * i) & 0x3FFFFF;
        const qsizetype page_at = qsizetype(pn) * 512;
        if (!has(word, page_at, 512))
            continue;
        const QByteArray page = word.mid(page_at, 512);
        const int crun = u8(page, 511);
        const qsizetype entry = paragraphs ? 13 : 1;
        if (4 * (crun + 1) + entry * crun > 511)
            continue;
        for (int r = 0; r < crun && qsizetype(runs.size()) < MaxRuns; ++r) {
            FormattedRun run;
            run.fc_start = u32(page, 4 * r);
            run.fc_end = u32(page, 4 * (r + 1));
            const qsizetype offset = 2 * qsizetype(u8(page, 4 * (crun + 1) + entry * r));
            if (offset > 0 && offset < 511) {
                if (paragraphs) {
                    qsizetype size = 2 * qsizetype(u8(page, offset)) - 1;
                    qsizetype from = offset + 1;
                    if (size < 0) {
                        size = 2 * qsizetype(u8(page, offset + 1));
                        from = offset + 2;
                    }
                    if (has(page, from, size) && size >= 2) {
                        run.istd = u16(page, from);
                        run.grpprl = page.mid(from + 2, size - 2);
                    }
                } else {
                    const qsizetype size = u8(page, offset);
                    if (has(page, offset + 1, size))
                        run.grpprl = page.mid(offset + 1, size);
                }
            }
            runs.push_back(run);
        }
    }
    std::stable_sort(runs.begin(), runs.end(),
                     [](const FormattedRun& a, const FormattedRun& b) { return a.fc_start < b.fc_start; });
    return runs;
}

// The run holding the byte at `fc`, or nullptr.
const FormattedRun* run_at(const std::vector<FormattedRun>& runs, quint32 fc) {
    auto it = std::upper_bound(runs.begin(), runs.end(), fc,
                               [](quint32 value, const FormattedRun& run) { return value < run.fc_start; });
    if (it == runs.begin())
        return nullptr;
    --it;
    return fc < it->fc_end ? &*it : nullptr;
}

// MARK: Text

struct Piece {
    quint32 cp_start = 0;
    quint32 cp_end = 0;
    quint32 fc = 0; // byte offset in the WordDocument stream
    bool compressed = false;
};

// The characters 0x80 to 0x9F of 8-bit text (Windows-1252).
QChar from_compressed(quint8 c) {
    static const char16_t high[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                      0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    return c >= 0x80 && c < 0xA0 ? QChar(high[c - 0x80]) : QChar(c);
}

class DocReader {
public:
    DocReader(RichTextBuilder& builder, const QByteArray& word, std::vector<Piece> pieces,
              std::vector<FormattedRun> characters, std::vector<FormattedRun> paragraphs,
              std::vector<DocStyle> styles, Lists lists)
        : m_builder(builder), m_word(word), m_pieces(std::move(pieces)), m_characters(std::move(characters)),
          m_paragraphs(std::move(paragraphs)), m_styles(std::move(styles)), m_lists(std::move(lists)) {}

    void read(quint32 text_length) {
        // The text, a run of characters of one look at a time, split into
        // paragraphs at their marks.
        for (const Piece& piece : m_pieces) {
            const quint32 end = std::min(piece.cp_end, text_length);
            for (quint32 cp = piece.cp_start; cp < end;) {
                const quint32 width = piece.compressed ? 1 : 2;
                const quint32 fc = piece.fc + (cp - piece.cp_start) * width;
                quint32 stop = end;
                CharProps props;
                if (const FormattedRun* run = run_at(m_characters, fc)) {
                    props = apply_character(run->grpprl, CharProps{}, CharProps{});
                    if (run->fc_end > fc)
                        stop = std::min<quint64>(end, cp + (quint64(run->fc_end) - fc + width - 1) / width);
                }
                if (stop <= cp)
                    stop = cp + 1;
                for (quint32 at = cp; at < stop; ++at) {
                    const quint32 char_fc = piece.fc + (at - piece.cp_start) * width;
                    const QChar c =
                        piece.compressed ? from_compressed(u8(m_word, char_fc)) : QChar(u16(m_word, char_fc));
                    character(c, props, char_fc);
                }
                cp = stop;
            }
        }
        // Text after the last mark (none in a well-formed document).
        if (!m_spans.empty())
            flush_paragraph(std::nullopt, false);
        flush_table();
    }

private:
    struct Span {
        QString text;
        CharProps props;
        std::optional<QUrl> link;
    };
    struct Field {
        QString instruction;
        bool in_result = false;
        std::optional<QUrl> link;
    };

    void character(QChar c, const CharProps& props, quint32 fc) {
        const char16_t u = c.unicode();
        if (u == 0x13) { // a field begins: its instruction follows
            if (m_fields.size() < MaxFieldDepth)
                m_fields.push_back({});
            return;
        }
        if (u == 0x14) { // the field's result follows
            if (!m_fields.empty()) {
                Field& field = m_fields.back();
                field.in_result = true;
                static const QRegularExpression hyperlink(
                    QStringLiteral(R"(^\s*HYPERLINK\s+(?:\\[a-z]\s+)*"?([^"\s]+))"),
                    QRegularExpression::CaseInsensitiveOption);
                if (const auto m = hyperlink.match(field.instruction); m.hasMatch())
                    field.link = RichTextBuilder::linkFor(m.captured(1));
            }
            return;
        }
        if (u == 0x15) {
            if (!m_fields.empty())
                m_fields.pop_back();
            return;
        }
        // Instructions are not text.
        for (const Field& field : m_fields) {
            if (!field.in_result) {
                if (field.instruction.size() < 4096 && &field == &m_fields.back())
                    m_fields.back().instruction += c;
                return;
            }
        }
        if (u == 0x0D || u == 0x07) {
            flush_paragraph(fc, u == 0x07);
            return;
        }
        if (props.hidden)
            return;
        QChar shown = c;
        if (u == 0x0B || u == 0x0C) {
            shown = u'\n';
        } else if (u == 0x1E) {
            shown = u'-';
        } else if (u == 0x09) {
            shown = u'\t';
        } else if (u < 0x20 || u == 0x1F) {
            return; // anchors of pictures, notes and objects
        }
        std::optional<QUrl> link;
        for (const Field& field : m_fields)
            if (field.link)
                link = field.link;
        if (m_spans.empty() || m_spans.back().link != link || m_spans.back().props.bold != props.bold ||
            m_spans.back().props.italic != props.italic ||
            m_spans.back().props.underline != props.underline || m_spans.back().props.strike != props.strike)
            m_spans.push_back({QString(), props, link});
        m_spans.back().text += shown;
    }

    const DocStyle* style(int istd) const {
        return istd >= 0 && istd < int(m_styles.size()) ? &m_styles[std::size_t(istd)] : nullptr;
    }

    // The paragraph's properties: its style's (and those it is based on),
    // then its own.
    ParaProps paragraph_props(const FormattedRun* run) const {
        ParaProps props;
        if (!run)
            return props;
        std::vector<const DocStyle*> chain;
        for (const DocStyle* s = style(run->istd); s && chain.size() < 16; s = style(s->base))
            chain.push_back(s);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            apply_paragraph((*it)->paragraph, props);
        apply_paragraph(run->grpprl, props);
        return props;
    }

    int heading_level(const FormattedRun* run, const ParaProps& props) const {
        static const QRegularExpression heading(QStringLiteral(R"(^heading\s*([1-9])$)"),
                                                QRegularExpression::CaseInsensitiveOption);
        if (const DocStyle* s = run ? style(run->istd) : nullptr) {
            if (s->sti >= 1 && s->sti <= 9)
                return std::min(s->sti, 6);
            if (const auto m = heading.match(s->name); m.hasMatch())
                return std::min(m.captured(1).toInt(), 6);
        }
        return props.outline >= 0 && props.outline <= 5 ? props.outline + 1 : 0;
    }

    bool quote(const FormattedRun* run) const {
        int guard = 0;
        for (const DocStyle* s = run ? style(run->istd) : nullptr; s && guard < 16;
             s = style(s->base), ++guard)
            if (rich_text_quote_style(s->name))
                return true;
        return false;
    }

    RichTextStyle look(const CharProps& props, const std::optional<QUrl>& link, bool heading) const {
        RichTextStyle out;
        out.bold = props.bold || heading;
        out.italic = props.italic;
        out.underline = props.underline && !link;
        out.strike = props.strike;
        out.link = link;
        return out;
    }

    // The marker of the next item of that list at `level`.
    QString marker(int ilfo, int level, QString* format) {
        const ListDefinition* definition = m_lists.for_ilfo(ilfo);
        const ListLevel def = definition && level < int(definition->levels.size())
                                  ? definition->levels[std::size_t(level)]
                                  : ListLevel{1, 23};
        // Items count on through the list's overrides, except where one
        // restarts a level: from there its items count on their own.
        const std::map<int, int>* restarts =
            ilfo <= int(m_lists.restarts.size()) ? &m_lists.restarts[std::size_t(ilfo - 1)] : nullptr;
        const auto restart = restarts ? restarts->find(level) : std::map<int, int>::const_iterator();
        const bool restarted = restarts && restart != restarts->end();
        std::vector<int>& counters =
            m_counters[restarted || !definition ? -qint64(ilfo) : qint64(definition->lsid)];
        counters.resize(std::size_t(level) + 1, 0);
        int& n = counters[std::size_t(level)];
        n = n == 0 ? (restarted ? restart->second : def.start) : n + 1;
        if (def.nfc == 23 || def.nfc == 255) {
            *format = QStringLiteral("{disc}");
            return QStringLiteral("\u2022");
        }
        *format = QStringLiteral("{decimal}");
        return QString::number(n) + u'.';
    }

    // A paragraph (or cell) ended at the mark at `fc` (none: without a mark).
    void flush_paragraph(std::optional<quint32> fc, bool cell_mark) {
        const FormattedRun* run = fc ? run_at(m_paragraphs, *fc) : nullptr;
        const ParaProps props = paragraph_props(run);
        std::vector<Span> spans = std::exchange(m_spans, {});
        if (props.in_table || cell_mark) {
            QString text;
            for (const Span& span : spans)
                text += span.text;
            if (!m_cell.isEmpty() && !text.isEmpty())
                m_cell += u' ';
            m_cell += text;
            if (!cell_mark)
                return;
            if (props.row_end) {
                if (!m_row.isEmpty()) {
                    if (m_table.rows.empty() && m_table.headers.isEmpty() && props.header_row)
                        m_table.headers = m_row;
                    else if (m_table.rows.size() < 100000)
                        m_table.rows.push_back(m_row);
                }
                m_row.clear();
            } else if (m_row.size() < 1000) {
                m_row << m_cell.simplified();
            }
            m_cell.clear();
            return;
        }
        flush_table();
        const int heading = heading_level(run, props);
        RichTextStyle base = look(CharProps{}, std::nullopt, heading > 0);
        m_builder.endParagraph(base);
        if (heading == 0 && props.ilfo > 0 && props.ilfo < 0x07FF) {
            QString format;
            const QString mark = marker(props.ilfo, props.ilvl, &format);
            m_builder.setParagraphLists(std::vector<TextList>(std::size_t(props.ilvl) + 1, TextList{format}));
            m_builder.append(u'\t' + mark + u'\t', base);
        } else {
            m_builder.setQuote(heading == 0 && quote(run));
        }
        m_builder.setParagraphHeaderLevel(heading);
        for (const Span& span : spans)
            m_builder.append(span.text, look(span.props, span.link, heading > 0));
        m_builder.append(QStringLiteral("\n"), base);
        m_builder.setQuote(false);
        m_builder.setParagraphLists({});
    }

    void flush_table() {
        if (!m_cell.isEmpty())
            m_row << m_cell.simplified();
        if (!m_row.isEmpty())
            m_table.rows.push_back(m_row);
        m_cell.clear();
        m_row.clear();
        if (m_table.headers.isEmpty() && m_table.rows.empty())
            return;
        // Rows as long as the longest, so that the table is rectangular.
        qsizetype width = m_table.headers.size();
        for (const QStringList& row : m_table.rows)
            width = std::max(width, row.size());
        if (!m_table.headers.isEmpty())
            while (m_table.headers.size() < width)
                m_table.headers << QString();
        for (QStringList& row : m_table.rows)
            while (row.size() < width)
                row << QString();
        m_builder.appendTable(m_table, RichTextStyle{});
        m_table = RichTextTable{};
    }

    RichTextBuilder& m_builder;
    const QByteArray& m_word;
    std::vector<Piece> m_pieces;
    std::vector<FormattedRun> m_characters;
    std::vector<FormattedRun> m_paragraphs;
    std::vector<DocStyle> m_styles;
    Lists m_lists;

    std::vector<Span> m_spans;
    std::vector<Field> m_fields;
    std::map<qint64, std::vector<int>> m_counters;
    QString m_cell;
    QStringList m_row;
    RichTextTable m_table;
};

Error too_large() {
    return Error(RichTextErrorDomain, int(RichTextError::TooLarge),
                 QStringLiteral("The document is too large."));
}

} // namespace

Result<MutableAttributedString> doc(const QByteArray& doc, const RichTextReadOptions& options) {
    if (doc.size() > options.max_bytes)
        return too_large();
    const Result<CompoundFile> file = CompoundFile::open(doc);
    if (!file)
        return file.error();
    const std::optional<QByteArray> word =
        file.value().stream(QStringLiteral("WordDocument"), options.max_bytes);
    if (!word || word->size() < 0x44 || u16(*word, 0) != 0xA5EC)
        return not_readable(QStringLiteral("The file is not a Word document."));
    // Word 6 and 95 files (an older block) are not read; neither are
    // encrypted or obfuscated ones.
    if (u16(*word, 2) < 0x00C1)
        return not_readable(QStringLiteral("The document was written by a Word older than Word 97."));
    const quint16 flags = u16(*word, 0x0A);
    if (flags & 0x0100 || flags & 0x8000)
        return not_readable(QStringLiteral("The document is encrypted."));
    const std::optional<QByteArray> table = file.value().stream(
        flags & 0x0200 ? QStringLiteral("1Table") : QStringLiteral("0Table"), options.max_bytes);
    if (!table)
        return not_readable(QStringLiteral("The document cannot be read."));

    // The file information block: 32 bytes, then counted arrays of 16-bit
    // values, of 32-bit values (the text length among them) and of offset
    // and length pairs into the table stream.
    const qsizetype rgw = 34 + 2 * qsizetype(u16(*word, 32));
    const qsizetype rglw = rgw + 2;
    const qsizetype rglw_count = u16(*word, rgw);
    const quint32 text_length = u32(*word, rglw + 12);
    const qsizetype pairs_at = rglw + 4 * rglw_count + 2;
    const qsizetype pairs = u16(*word, rglw + 4 * rglw_count);
    if (rglw_count < 4 || !has(*word, pairs_at, 8 * pairs) || pairs < 75)
        return not_readable(QStringLiteral("The document cannot be read."));
    const auto fc = [&](int index) { return u32(*word, pairs_at + 8 * index); };
    const auto lcb = [&](int index) { return u32(*word, pairs_at + 8 * index + 4); };

    // The piece table: where each stretch of the text stands and whether it
    // is stored in 8 or 16 bits.
    std::vector<Piece> pieces;
    if (!has(*table, fc(33), lcb(33)))
        return not_readable(QStringLiteral("The document cannot be read."));
    const QByteArray clx = table->mid(fc(33), lcb(33));
    for (qsizetype at = 0; at < clx.size();) {
        if (u8(clx, at) == 1) {
            at += 3 + qsizetype(qint16(u16(clx, at + 1)) < 0 ? 0 : u16(clx, at + 1));
            continue;
        }
        if (u8(clx, at) != 2)
            break;
        const qsizetype size = u32(clx, at + 1);
        if (!has(clx, at + 5, size) || size < 4)
            break;
        const qsizetype count = (size - 4) / 12;
        const qsizetype cps = at + 5;
        const qsizetype pcds = cps + 4 * (count + 1);
        for (qsizetype i = 0; i < count; ++i) {
            Piece piece;
            piece.cp_start = u32(clx, cps + 4 * i);
            piece.cp_end = u32(clx, cps + 4 * (i + 1));
            const quint32 raw = u32(clx, pcds + 8 * i + 2);
            piece.compressed = (raw & 0x40000000) != 0;
            piece.fc = piece.compressed ? (raw & ~0x40000000u) / 2 : raw;
            const quint64 bytes = quint64(piece.cp_end - piece.cp_start) * (piece.compressed ? 1 : 2);
            // Pieces follow each other in the text: one that goes back (and
            // would repeat text without end) is not read.
            if (piece.cp_end <= piece.cp_start || !has(*word, piece.fc, qint64(bytes)) ||
                (!pieces.empty() && piece.cp_start < pieces.back().cp_end))
                continue;
            pieces.push_back(piece);
        }
        break;
    }
    if (pieces.empty())
        return not_readable(QStringLiteral("The document holds no text."));

    RichTextBuilder builder(options);
    DocReader reader(builder, *word, std::move(pieces), read_pages(*word, *table, fc(12), lcb(12), false),
                     read_pages(*word, *table, fc(13), lcb(13), true), read_styles(*table, fc(1), lcb(1)),
                     read_lists(*table, fc(73), lcb(73), fc(74), lcb(74)));
    reader.read(text_length);
    MutableAttributedString text = builder.finish();
    if (text.string().endsWith(u'\n'))
        text.deleteCharactersInRange({text.length() - 1, 1});
    return text;
}

} // namespace doc_reader

Result<MutableAttributedString> read_doc(const QByteArray& doc, const RichTextReadOptions& options) {
    return doc_reader::doc(doc, options);
}

} // namespace plat

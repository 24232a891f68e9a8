// The Word 97 binary document (.doc): a compound file holding the
// "WordDocument" stream (the file information block, the text as UTF-16 and
// the formatting pages) and the "1Table" stream (the piece table, the style
// sheet, the font table, the document properties and the indexes of the
// formatting pages).
//
// What it writes: paragraphs, headings as the built-in heading styles,
// bold, italic and strikethrough, list items with their marker as text and
// an indent by level, quotes indented, code in a fixed-width font, tables as
// rows of tab-separated cells, rules as a line of dashes, links as their
// text. Pictures are left out.

#include "Orvane/Core/Export/KLPWordDocument.h"

#include <QtEndian>

#include <algorithm>
#include <vector>

namespace {

// Little-endian writes into a growing buffer.
class Bytes {
public:
    QByteArray data;

    void u8(unsigned v) { data.append(char(v & 0xff)); }
    void u16(unsigned v) {
        u8(v);
        u8(v >> 8);
    }
    void u32(quint32 v) {
        u16(v & 0xffff);
        u16(v >> 16);
    }
    void zeros(qsizetype n) { data.append(QByteArray(n, '\0')); }
    void utf16(const QString& text) {
        for (QChar c : text)
            u16(c.unicode());
    }
    void put32(qsizetype at, quint32 v) { qToLittleEndian<quint32>(v, data.data() + at); }
    qsizetype size() const { return data.size(); }
    void pad_to(qsizetype n) {
        if (data.size() < n)
            zeros(n - data.size());
    }
};

// MARK: Formatting

// Property modifiers ("sprms") this writer uses.
constexpr unsigned kSprmCFBold = 0x0835;
constexpr unsigned kSprmCFItalic = 0x0836;
constexpr unsigned kSprmCFStrike = 0x0837;
constexpr unsigned kSprmCRgFtc0 = 0x4A4F;   // the font of ASCII text
constexpr unsigned kSprmCHps = 0x4A43;      // size in half-points
constexpr unsigned kSprmPDxaLeft = 0x840F;  // left indent, twips
constexpr unsigned kSprmPDxaLeft1 = 0x8411; // first-line indent, twips
constexpr unsigned kSprmPOutLvl = 0x2640;

constexpr int kFontBody = 0;
constexpr int kFontCode = 1;

struct Run {
    QString text;
    bool bold = false, italic = false, strike = false, code = false;
    bool operator==(const Run& o) const {
        return bold == o.bold && italic == o.italic && strike == o.strike && code == o.code;
    }
};

struct Paragraph {
    int istd = 0;       // 0 Normal, 1 to 6 the headings
    int left = 0;       // twips
    int first_line = 0; // twips, negative hangs
    std::vector<Run> runs;
};

QByteArray character_sprms(const Run& run) {
    Bytes b;
    if (run.bold) {
        b.u16(kSprmCFBold);
        b.u8(1);
    }
    if (run.italic) {
        b.u16(kSprmCFItalic);
        b.u8(1);
    }
    if (run.strike) {
        b.u16(kSprmCFStrike);
        b.u8(1);
    }
    if (run.code) {
        b.u16(kSprmCRgFtc0);
        b.u16(kFontCode);
    }
    return b.data;
}

QByteArray paragraph_sprms(const Paragraph& p) {
    Bytes b;
    b.u16(unsigned(p.istd));
    if (p.left != 0) {
        b.u16(kSprmPDxaLeft);
        b.u16(unsigned(qint16(p.left)));
    }
    if (p.first_line != 0) {
        b.u16(kSprmPDxaLeft1);
        b.u16(unsigned(qint16(p.first_line)));
    }
    return b.data;
}

// The note's blocks as the paragraphs of a .doc.
std::vector<Paragraph> paragraphs_of(const KLPWordDocument& document) {
    std::vector<Paragraph> out;
    const auto runs_of = [](const QList<KLPWordRun>& runs, bool code) {
        std::vector<Run> out;
        for (const KLPWordRun& r : runs) {
            if (r.image >= 0 || r.text.isEmpty())
                continue;
            Run run;
            run.text = r.text;
            run.bold = r.bold;
            run.italic = r.italic;
            run.strike = r.strike;
            run.code = r.code || code;
            out.push_back(run);
        }
        return out;
    };
    for (const KLPWordBlock& block : document.blocks) {
        if (block.is_table) {
            const auto row = [&](const QStringList& cells, bool bold) {
                Paragraph p;
                Run run;
                run.text = cells.join(u'\t');
                run.bold = bold;
                p.runs.push_back(run);
                out.push_back(p);
            };
            if (!block.table.headers.isEmpty())
                row(block.table.headers, true);
            for (const QStringList& cells : block.table.rows)
                row(cells, false);
            continue;
        }
        const KLPWordParagraph& source = block.paragraph;
        Paragraph p;
        p.runs = runs_of(source.runs, source.kind == KLPWordParagraph::Kind::Code);
        switch (source.kind) {
        case KLPWordParagraph::Kind::Heading:
            p.istd = std::clamp(source.heading_level, 1, 6);
            break;
        case KLPWordParagraph::Kind::ListItem: {
            QString marker = QStringLiteral("\u2022");
            if (source.list == KLPWordParagraph::List::Number)
                marker = QString::number(std::max(1, source.number)) + u'.';
            else if (source.list == KLPWordParagraph::List::Checkbox)
                marker = source.checked ? QStringLiteral("\u2611") : QStringLiteral("\u2610");
            Run run;
            run.text = marker + u'\t';
            p.runs.insert(p.runs.begin(), run);
            p.left = 360 * (source.list_level + 2);
            p.first_line = -360;
            break;
        }
        case KLPWordParagraph::Kind::Quote:
            p.left = 720;
            for (Run& run : p.runs)
                run.italic = true;
            break;
        case KLPWordParagraph::Kind::Rule: {
            Run run;
            run.text = QString(40, u'-');
            p.runs = {run};
            break;
        }
        case KLPWordParagraph::Kind::Code:
        case KLPWordParagraph::Kind::Body:
            break;
        }
        out.push_back(p);
    }
    if (out.empty())
        out.push_back(Paragraph());
    return out;
}

// The characters a .doc text may hold: a paragraph ends with 13; other
// control characters (7 ends a table cell, 12 a page, 19 to 21 mark fields)
// would change the document's structure and are left out.
QString doc_text(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\t' || (u >= 0x20 && u != 0xFFFC && u != 0xFFFE && u != 0xFFFF))
            out += c;
        else if (u == u'\n' || u == u'\r')
            out += QChar(11); // a line break inside the paragraph
    }
    return out;
}

// One formatting page (FKP) of 512 bytes: the text positions its entries
// start at, then their properties, which fill the page from its end.
struct FkpEntry {
    quint32 fc_start;
    quint32 fc_end;
    QByteArray grpprl; // character sprms, or the paragraph's istd and sprms
};

// Character pages: rgfc, then one offset byte per run, CHPXs from the end.
std::vector<QByteArray> chpx_pages(const std::vector<FkpEntry>& runs, std::vector<quint32>* first_fcs) {
    std::vector<QByteArray> pages;
    qsizetype i = 0;
    while (i < qsizetype(runs.size())) {
        QByteArray page(512, '\0');
        int count = 0;
        int end = 511; // properties go below this
        std::vector<std::pair<quint32, int>> placed;
        while (i < qsizetype(runs.size())) {
            const FkpEntry& run = runs[std::size_t(i)];
            const int size = 1 + int(run.grpprl.size());
            const int offsets_end = 4 * (count + 2) + (count + 1);
            int at = run.grpprl.isEmpty() ? end : ((end - size) & ~1);
            if (at < offsets_end + 1 || count >= 100)
                break;
            int word = 0;
            if (!run.grpprl.isEmpty()) {
                page[at] = char(run.grpprl.size());
                std::copy(run.grpprl.begin(), run.grpprl.end(), page.begin() + at + 1);
                end = at;
                word = at / 2;
            }
            placed.push_back({run.fc_start, word});
            ++count;
            ++i;
        }
        for (int k = 0; k < count; ++k)
            qToLittleEndian<quint32>(placed[std::size_t(k)].first, page.data() + 4 * k);
        qToLittleEndian<quint32>(runs[std::size_t(i - 1)].fc_end, page.data() + 4 * count);
        for (int k = 0; k < count; ++k)
            page[4 * (count + 1) + k] = char(placed[std::size_t(k)].second);
        page[511] = char(count);
        first_fcs->push_back(placed.front().first);
        pages.push_back(page);
    }
    return pages;
}

// Paragraph pages: rgfc, then a 13-byte BX per paragraph (its PAPX's word
// offset and an empty height record), PAPXs from the end.
std::vector<QByteArray> papx_pages(const std::vector<FkpEntry>& paragraphs, std::vector<quint32>* first_fcs) {
    std::vector<QByteArray> pages;
    qsizetype i = 0;
    while (i < qsizetype(paragraphs.size())) {
        QByteArray page(512, '\0');
        int count = 0;
        int end = 511;
        std::vector<std::pair<quint32, int>> placed;
        while (i < qsizetype(paragraphs.size())) {
            const FkpEntry& p = paragraphs[std::size_t(i)];
            // PapxInFkp: 0, then the count of words, then istd and sprms
            // (an even length).
            QByteArray papx;
            papx.append('\0');
            papx.append(char(p.grpprl.size() / 2));
            papx.append(p.grpprl);
            const int at = (end - int(papx.size())) & ~1;
            const int index_end = 4 * (count + 2) + 13 * (count + 1);
            if (at < index_end || count >= 60)
                break;
            std::copy(papx.begin(), papx.end(), page.begin() + at);
            end = at;
            placed.push_back({p.fc_start, at / 2});
            ++count;
            ++i;
        }
        for (int k = 0; k < count; ++k)
            qToLittleEndian<quint32>(placed[std::size_t(k)].first, page.data() + 4 * k);
        qToLittleEndian<quint32>(paragraphs[std::size_t(i - 1)].fc_end, page.data() + 4 * count);
        for (int k = 0; k < count; ++k)
            page[4 * (count + 1) + 13 * k] = char(placed[std::size_t(k)].second);
        page[511] = char(count);
        first_fcs->push_back(placed.front().first);
        pages.push_back(page);
    }
    return pages;
}

// MARK: Table stream parts

// The style sheet: Normal, and the built-in headings 1 to 6 (bold, sized,
// with their outline levels) at their fixed places.
QByteArray stylesheet() {
    constexpr int kStyles = 15;
    Bytes b;
    // Stshi: the count of styles, the size of a style's base, flags (the
    // built-in names are written), the highest built-in id, the fixed
    // styles, the names' version and the default fonts.
    b.u16(18);
    b.u16(kStyles);
    b.u16(10);
    b.u16(1);
    b.u16(0x5B);
    b.u16(kStyles);
    b.u16(0);
    b.u16(kFontBody);
    b.u16(kFontBody);
    b.u16(kFontBody);
    const auto style = [&](int sti, int istd_base, const QString& name, const QByteArray& papx,
                           const QByteArray& chpx) {
        Bytes s;
        s.u16(unsigned(sti & 0x0fff));
        s.u16(unsigned(1 | (istd_base << 4))); // paragraph style
        s.u16(unsigned(2 | (0 << 4)));         // two property sets; the next style Normal
        s.u16(0);                              // filled in below
        s.u16(0);
        s.u16(unsigned(name.size()));
        s.utf16(name);
        s.u16(0);
        if (s.size() % 2)
            s.u8(0);
        s.u16(unsigned(papx.size()));
        s.data.append(papx);
        if (s.size() % 2)
            s.u8(0);
        s.u16(unsigned(chpx.size()));
        s.data.append(chpx);
        if (s.size() % 2)
            s.u8(0);
        // bchUpe: the STD's size.
        qToLittleEndian<quint16>(quint16(s.size()), s.data.data() + 6);
        b.u16(unsigned(s.size()));
        b.data.append(s.data);
    };
    Bytes normal_papx;
    normal_papx.u16(0);
    style(0, 0x0fff, QStringLiteral("Normal"), normal_papx.data, {});
    const int sizes[] = {32, 26, 24, 22, 22, 22}; // half-points
    for (int level = 1; level <= 6; ++level) {
        Bytes papx;
        papx.u16(unsigned(level));
        papx.u16(kSprmPOutLvl);
        papx.u8(unsigned(level - 1));
        Bytes chpx;
        chpx.u16(kSprmCFBold);
        chpx.u8(1);
        chpx.u16(kSprmCHps);
        chpx.u16(unsigned(sizes[level - 1]));
        style(level, 0, QStringLiteral("heading %1").arg(level), papx.data, chpx.data);
    }
    for (int istd = 7; istd < kStyles; ++istd)
        b.u16(0); // no style here
    return b.data;
}

// The font table: the body font and the fixed-width font of code.
QByteArray font_table() {
    Bytes b;
    b.u16(2); // fonts
    b.u16(0); // no extra data
    const auto font = [&](const QString& name, unsigned family_pitch) {
        Bytes f;
        f.u8(family_pitch);
        f.u16(400); // weight
        f.u8(0);    // ANSI character set
        f.u8(0);    // no alternative name
        f.zeros(10 + 24);
        f.utf16(name);
        f.u16(0);
        b.u8(unsigned(f.size()));
        b.data.append(f.data);
    };
    font(QStringLiteral("Times New Roman"), 0x16); // roman, variable pitch, TrueType
    font(QStringLiteral("Courier New"), 0x35);     // modern, fixed pitch, TrueType
    return b.data;
}

// MARK: Compound file

constexpr quint32 kEndOfChain = 0xFFFFFFFE;
constexpr quint32 kFree = 0xFFFFFFFF;
constexpr quint32 kFatSector = 0xFFFFFFFD;
constexpr quint32 kNoStream = 0xFFFFFFFF;
constexpr int kSector = 512;

// A compound file of two streams, each at least 4096 bytes long (so that
// none goes to the small-stream area), in one storage.
QByteArray compound_file(const QByteArray& word_document, const QByteArray& table) {
    const auto sectors_for = [](qsizetype n) { return quint32((n + kSector - 1) / kSector); };
    const quint32 word_sectors = sectors_for(word_document.size());
    const quint32 table_sectors = sectors_for(table.size());
    const quint32 directory_sectors = 1; // four entries
    quint32 data_sectors = word_sectors + table_sectors + directory_sectors;
    quint32 fat_sectors = 1;
    while ((data_sectors + fat_sectors) > fat_sectors * (kSector / 4))
        ++fat_sectors;
    Q_ASSERT(fat_sectors <= 109);
    const quint32 word_start = 0;
    const quint32 table_start = word_sectors;
    const quint32 directory_start = table_start + table_sectors;
    const quint32 fat_start = directory_start + directory_sectors;

    Bytes out;
    // Header.
    out.data.append(QByteArray::fromHex("D0CF11E0A1B11AE1"));
    out.zeros(16);
    out.u16(0x003E);
    out.u16(0x0003);
    out.u16(0xFFFE);
    out.u16(9); // 512-byte sectors
    out.u16(6); // 64-byte small sectors
    out.zeros(6);
    out.u32(0); // directory sectors (version 3)
    out.u32(fat_sectors);
    out.u32(directory_start);
    out.u32(0);
    out.u32(4096);
    out.u32(kEndOfChain); // no small-sector table
    out.u32(0);
    out.u32(kEndOfChain); // no more FAT sector lists
    out.u32(0);
    for (quint32 i = 0; i < 109; ++i)
        out.u32(i < fat_sectors ? fat_start + i : kFree);
    Q_ASSERT(out.size() == kSector);

    const auto stream = [&](const QByteArray& data) {
        out.data.append(data);
        out.pad_to(((out.size() + kSector - 1) / kSector) * kSector);
    };
    stream(word_document);
    stream(table);

    // Directory: the root, then WordDocument with 1Table as its left
    // sibling (names order by length first), then an unused entry.
    const auto entry = [&](const QString& name, int type, quint32 left, quint32 right, quint32 child,
                           quint32 start, quint32 size) {
        Bytes e;
        e.utf16(name.left(31));
        e.pad_to(64);
        e.u16(name.isEmpty() ? 0 : unsigned(2 * (name.left(31).size() + 1)));
        e.u8(unsigned(type));
        e.u8(1); // black
        e.u32(left);
        e.u32(right);
        e.u32(child);
        e.zeros(16 + 4 + 8 + 8); // class, state, times
        e.u32(start);
        e.u32(size);
        e.u32(0);
        Q_ASSERT(e.size() == 128);
        out.data.append(e.data);
    };
    entry(QStringLiteral("Root Entry"), 5, kNoStream, kNoStream, 1, kEndOfChain, 0);
    entry(QStringLiteral("WordDocument"), 2, 2, kNoStream, kNoStream, word_start,
          quint32(word_document.size()));
    entry(QStringLiteral("1Table"), 2, kNoStream, kNoStream, kNoStream, table_start, quint32(table.size()));
    entry(QString(), 0, kNoStream, kNoStream, kNoStream, 0, 0);

    // The FAT: each stream's sectors chained, then the directory, then the
    // FAT's own sectors.
    std::vector<quint32> fat(std::size_t(fat_sectors) * (kSector / 4), kFree);
    const auto chain = [&](quint32 start, quint32 count) {
        for (quint32 i = 0; i < count; ++i)
            fat[start + i] = i + 1 < count ? start + i + 1 : kEndOfChain;
    };
    chain(word_start, word_sectors);
    chain(table_start, table_sectors);
    chain(directory_start, directory_sectors);
    for (quint32 i = 0; i < fat_sectors; ++i)
        fat[fat_start + i] = kFatSector;
    for (quint32 v : fat)
        out.u32(v);
    return out.data;
}

} // namespace

QByteArray KLPWordWriter::doc(const KLPWordDocument& document) {
    const std::vector<Paragraph> paragraphs = paragraphs_of(document);

    // The text, at 0x400 of the WordDocument stream after the FIB: each
    // paragraph's runs and its mark, two bytes a character.
    constexpr quint32 kTextStart = 0x400;
    QString text;
    std::vector<FkpEntry> char_runs, para_runs;
    for (const Paragraph& p : paragraphs) {
        const quint32 para_start = kTextStart + quint32(2 * text.size());
        for (const Run& run : p.runs) {
            const QString t = doc_text(run.text);
            if (t.isEmpty())
                continue;
            const quint32 start = kTextStart + quint32(2 * text.size());
            text += t;
            char_runs.push_back({start, kTextStart + quint32(2 * text.size()), character_sprms(run)});
        }
        const quint32 mark = kTextStart + quint32(2 * text.size());
        text += QChar(13);
        char_runs.push_back({mark, mark + 2, {}});
        para_runs.push_back({para_start, kTextStart + quint32(2 * text.size()), paragraph_sprms(p)});
    }
    const quint32 text_end = kTextStart + quint32(2 * text.size());

    Bytes word;
    word.pad_to(kTextStart);
    word.utf16(text);
    word.pad_to(((word.size() + 511) / 512) * 512);
    std::vector<quint32> chp_first, pap_first;
    const std::vector<QByteArray> chp_pages = chpx_pages(char_runs, &chp_first);
    const quint32 chp_page0 = quint32(word.size() / 512);
    for (const QByteArray& page : chp_pages)
        word.data.append(page);
    const std::vector<QByteArray> pap_pages = papx_pages(para_runs, &pap_first);
    const quint32 pap_page0 = quint32(word.size() / 512);
    for (const QByteArray& page : pap_pages)
        word.data.append(page);

    // The table stream: its parts one after another, each found by the
    // FIB through its offset and length.
    Bytes table;
    struct Part {
        quint32 fc, lcb;
    };
    const auto part = [&](const QByteArray& data) {
        const Part p{quint32(table.size()), quint32(data.size())};
        table.data.append(data);
        return p;
    };
    const Part stsh = part(stylesheet());
    const auto bte = [](const std::vector<quint32>& firsts, quint32 end, quint32 page0) {
        Bytes b;
        for (quint32 fc : firsts)
            b.u32(fc);
        b.u32(end);
        for (std::size_t i = 0; i < firsts.size(); ++i)
            b.u32(page0 + quint32(i));
        return b.data;
    };
    const Part chpx = part(bte(chp_first, text_end, chp_page0));
    const Part papx = part(bte(pap_first, text_end, pap_page0));
    const Part ffn = part(font_table());
    Bytes dop_bytes;
    dop_bytes.zeros(500);
    const Part dop = part(dop_bytes.data);
    // The piece table: one piece, the whole text, stored as UTF-16.
    Bytes clx;
    clx.u8(0x02);
    clx.u32(4 * 2 + 8);
    clx.u32(0);
    clx.u32(quint32(text.size()));
    clx.u16(0);
    clx.u32(kTextStart);
    clx.u16(0);
    const Part pieces = part(clx.data);
    table.pad_to(4096);

    // The file information block.
    Bytes fib;
    fib.u16(0xA5EC); // Word
    fib.u16(0x00C1); // Word 97 and later
    fib.u16(0);
    fib.u16(0x0409);
    fib.u16(0);
    fib.u16(0x1200); // the table stream is "1Table"; characters are extended
    fib.u16(0x00BF);
    fib.u32(0);
    fib.u8(0);
    fib.u8(0);
    fib.zeros(2 + 2 + 4 + 4);
    fib.u16(14);
    fib.zeros(28);
    fib.u16(22);
    const qsizetype lw = fib.size();
    fib.zeros(88);
    fib.u16(0x5D);
    const qsizetype fclcb = fib.size();
    fib.zeros(0x5D * 8);
    fib.u16(0);
    const auto set = [&](int index, Part p) {
        fib.put32(fclcb + 8 * index, p.fc);
        fib.put32(fclcb + 8 * index + 4, p.lcb);
    };
    set(0, stsh);
    set(1, stsh);
    set(12, chpx);
    set(13, papx);
    set(15, ffn);
    set(31, dop);
    set(33, pieces);
    word.pad_to(4096);
    fib.put32(lw, quint32(word.size()));         // cbMac
    fib.put32(lw + 3 * 4, quint32(text.size())); // ccpText
    std::copy(fib.data.begin(), fib.data.end(), word.data.begin());

    return compound_file(word.data, table.data);
}

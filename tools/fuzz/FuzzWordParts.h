#pragma once

// For the drivers of the word-processor readers (FuzzDocx.cpp, FuzzOdt.cpp):
// an input is either a whole archive ("PK\3\4" first) or the archive's XML
// parts separated by kPartBreak, which the driver packs into a stored
// archive, so that mutations reach the XML rather than break the deflate
// stream. Seeds come from our own writers in both forms.

#include "Orvane/Core/Export/KLPWordDocument.h"
#include "Platform/Foundation/Zip.h"

#include <QList>
#include <QPair>
#include <QSet>

#include <zlib.h>

namespace fuzz_word {

inline const QByteArray kPartBreak = QByteArrayLiteral("\n@@part@@\n");

inline bool is_archive(const QByteArray& input) {
    return input.startsWith(QByteArrayLiteral("PK\3\4"));
}

inline void put16(QByteArray& out, unsigned v) {
    out.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
}
inline void put32(QByteArray& out, quint32 v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// A zip archive of stored entries, made in memory.
inline QByteArray stored_zip(const QList<QPair<QByteArray, QByteArray>>& entries) {
    QByteArray out, directory;
    for (const auto& [name, data] : entries) {
        const quint32 crc =
            quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
        const quint32 offset = quint32(out.size());
        const auto header = [&](QByteArray& to, bool central) {
            put32(to, central ? 0x02014b50 : 0x04034b50);
            if (central)
                put16(to, 20);
            put16(to, 20); // version needed
            put16(to, 0);  // flags
            put16(to, 0);  // stored
            put16(to, 0);  // time
            put16(to, 0x21);
            put32(to, crc);
            put32(to, quint32(data.size()));
            put32(to, quint32(data.size()));
            put16(to, unsigned(name.size()));
            put16(to, 0); // extra
            if (central) {
                put16(to, 0); // comment
                put16(to, 0); // disk
                put16(to, 0); // internal attributes
                put32(to, 0); // external attributes
                put32(to, offset);
            }
            to += name;
        };
        header(out, false);
        out += data;
        header(directory, true);
    }
    const quint32 at = quint32(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, unsigned(entries.size()));
    put16(out, unsigned(entries.size()));
    put32(out, quint32(directory.size()));
    put32(out, at);
    put16(out, 0);
    return out;
}

// The archive an input stands for: itself, or its parts under `names` in
// order (parts beyond the names are left out, missing ones are absent).
inline QByteArray archive_of(const QByteArray& input, const QList<QByteArray>& names) {
    if (is_archive(input))
        return input;
    QList<QPair<QByteArray, QByteArray>> entries;
    qsizetype from = 0;
    for (const QByteArray& name : names) {
        if (from > input.size())
            break;
        qsizetype end = input.indexOf(kPartBreak, from);
        if (end < 0)
            end = input.size();
        entries.append({name, input.mid(from, end - from)});
        from = end + kPartBreak.size();
    }
    return stored_zip(entries);
}

// The parts form of an archive our writer made.
inline QByteArray parts_of(const QByteArray& archive, const QList<QByteArray>& names) {
    QSet<QString> wanted;
    for (const QByteArray& name : names)
        wanted.insert(QString::fromUtf8(name));
    const auto read = plat::unzip_entries(archive, wanted);
    QByteArray out;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += kPartBreak;
        if (read)
            out += read.value().value(QString::fromUtf8(names[i]));
    }
    return out;
}

// A document with every structure the writers make.
inline KLPWordDocument sample_document() {
    KLPWordDocument document;
    const auto paragraph = [&](KLPWordParagraph::Kind kind, const QString& text, auto&& setup) {
        KLPWordBlock block;
        block.paragraph.kind = kind;
        KLPWordRun run;
        run.text = text;
        block.paragraph.runs << run;
        setup(block.paragraph);
        document.blocks << block;
    };
    paragraph(KLPWordParagraph::Kind::Heading, QStringLiteral("Plan"),
              [](KLPWordParagraph& p) { p.heading_level = 1; });
    paragraph(KLPWordParagraph::Kind::Body, QStringLiteral("Some "), [](KLPWordParagraph& p) {
        KLPWordRun bold;
        bold.text = QStringLiteral("bold");
        bold.bold = true;
        KLPWordRun link;
        link.text = QStringLiteral("site");
        link.link = QStringLiteral("https://example.com/a");
        link.italic = true;
        p.runs << bold << link;
    });
    for (int i = 1; i <= 3; ++i)
        paragraph(KLPWordParagraph::Kind::ListItem, QStringLiteral("item %1").arg(i),
                  [i](KLPWordParagraph& p) {
                      p.list = i == 2 ? KLPWordParagraph::List::Bullet : KLPWordParagraph::List::Number;
                      p.list_level = i == 2 ? 1 : 0;
                      p.number = i;
                  });
    paragraph(KLPWordParagraph::Kind::ListItem, QStringLiteral("done"), [](KLPWordParagraph& p) {
        p.list = KLPWordParagraph::List::Checkbox;
        p.checked = true;
    });
    paragraph(KLPWordParagraph::Kind::Quote, QStringLiteral("said"), [](KLPWordParagraph&) {});
    paragraph(KLPWordParagraph::Kind::Code, QStringLiteral("x = 1"), [](KLPWordParagraph&) {});
    KLPWordBlock table;
    table.is_table = true;
    table.table.headers = {QStringLiteral("A"), QStringLiteral("B")};
    table.table.rows = {{QStringLiteral("1"), QStringLiteral("2")}};
    document.blocks << table;
    KLPWordImage image;
    // A 1x1 PNG.
    image.png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
    image.width = image.height = 10;
    document.images << image;
    paragraph(KLPWordParagraph::Kind::Body, QStringLiteral("end"), [](KLPWordParagraph& p) {
        KLPWordRun picture;
        picture.image = 0;
        p.runs.prepend(picture);
    });
    return document;
}

} // namespace fuzz_word

#pragma once

#include "Platform/Foundation/Error.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Reads and writes comma-separated text: fields separated by commas, lines
// by LF, CRLF or CR, a field in double quotes may hold commas, line breaks
// and doubled quotes. An empty line is a line without fields; a line break
// at the very end of the text starts no further line.
class KLPCSVParser {
public:
    // The lines of `text` as arrays of fields. A quoted field left open is a
    // failure: it is logged (verbose), kept in `err`, handed back through
    // `error` when given, and the lines read before it are answered.
    QList<QStringList> klp_parse(const QString& text, plat::Error* error);

    // The lines read by the last klp_parse.
    const QList<QStringList>& lines() const { return m_lines; }
    // The failure of the last klp_parse, if any.
    const std::optional<plat::Error>& err() const { return m_err; }

    // Writes lines as comma-separated text, one line per array ending in a
    // line feed; fields holding a comma, a quote or a line break are quoted.
    static QString klp_write(const QList<QStringList>& lines);

private:
    QList<QStringList> m_lines;
    QStringList m_current_line;
    std::optional<plat::Error> m_err;
};

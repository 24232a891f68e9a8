/*
 * Turns comma-separated text into lists of fields and back. Reading is one pass over the
 * characters: fields gather in the current line, finished lines in m_lines, and both are emptied
 * when a parse starts. An open quote at the end of the text stops the pass and leaves the finished
 * lines in place. Writing needs no parser object and quotes only the fields that would otherwise
 * be split or misread.
 */
#include "Orvane/Core/Attachments/KLPCSVParser.h"

#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Orvane/Core/Utils/KLPLogger.h"

QList<QStringList> KLPCSVParser::klp_parse(const QString& text, plat::Error* error) {
    m_lines.clear();
    m_current_line.clear();
    m_err.reset();

    const qsizetype n = text.size();
    qsizetype i = 0;
    int line_number = 1;
    QString field;
    bool field_begun = false;   // characters of the current field were read
    bool field_pending = false; // the line has a field still to be added (maybe empty)

    const auto end_field = [&] {
        m_current_line.append(field);
        field.clear();
        field_begun = false;
    };
    const auto end_line = [&] {
        // A pending field is added even when empty: "a," gives "a" and an empty field, while a
        // blank line has nothing pending and gives no fields.
        if (field_pending)
            end_field();
        field_pending = false;
        m_lines.append(m_current_line);
        m_current_line.clear();
        ++line_number;
    };

    while (i < n) {
        const QChar c = text.at(i);
        // A quote opens a quoted field only at the field's start; in ab"c it is an ordinary
        // character.
        if (c == u'"' && !field_begun) {
            // A quoted field: up to the closing quote, "" being one quote.
            const int opened_at = line_number;
            field_begun = field_pending = true;
            ++i;
            bool closed = false;
            while (i < n) {
                const QChar q = text.at(i);
                if (q == u'"') {
                    // The quoted text "a""b" reads as a"b: the doubled quote adds one and the
                    // field goes on.
                    if (i + 1 < n && text.at(i + 1) == u'"') {
                        field.append(u'"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                // A CRLF inside quotes counts as one line, by its LF.
                if (q == u'\n')
                    ++line_number;
                field.append(q);
                ++i;
            }
            // The line being read is not added to the answer, and the error names the line where
            // the quote opened.
            if (!closed) {
                m_err = KLPErrorUtilities::KLPError_mores(1, "Unterminated quoted field in line %ld",
                                                          {static_cast<long>(opened_at)});
                KLPLogger::shared().WQMLogVerbose("%s [Line %d] %@",
                                                  {__func__, __LINE__, m_err->description});
                if (error)
                    *error = *m_err;
                return m_lines;
            }
            // The field stays begun after its closing quote, so "ab"c reads as the single field
            // abc.
            continue;
        }
        if (c == u',') {
            end_field();
            field_pending = true; // a comma always opens the next field
            ++i;
            continue;
        }
        if (c == u'\r' || c == u'\n') {
            end_line();
            // CRLF is skipped as a pair; taken singly, its LF would add an empty line.
            i += (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n') ? 2 : 1;
            continue;
        }
        field_begun = field_pending = true;
        field.append(c);
        ++i;
    }
    // Adds a last line that has no line break: "a,b" is finished here, while "a,b" with a line
    // feed was finished in the loop.
    if (field_pending || !m_current_line.isEmpty())
        end_line();
    return m_lines;
}

QString KLPCSVParser::klp_write(const QList<QStringList>& lines) {
    QString out;
    for (const QStringList& line : lines) {
        QStringList fields;
        for (const QString& field : line) {
            if (field.contains(u',') || field.contains(u'"') || field.contains(u'\n') ||
                field.contains(u'\r')) {
                QString quoted = field;
                quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
                fields << u'"' + quoted + u'"';
            } else {
                fields << field;
            }
        }
        out += fields.join(u',') + u'\n';
    }
    return out;
}

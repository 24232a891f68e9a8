#pragma once

// Markdown documents made at random from every rule of both parsers, nested
// and adjacent, with literal marks, addresses of every shape and numbered
// lines; each document knows the words, addresses and numbers a reader must
// find in it once formatted.

#include <QString>
#include <QStringList>

#include <random>

namespace markdown_corpus {

// One generated document: its Markdown, the texts a reader sees in it, and
// the addresses it links to.
struct Sample {
    QString markdown;
    QStringList seen;
    QStringList addresses;
    QStringList numbers;
};

// Builds documents from random blocks and inline pieces. Every word is
// unique ("w12"), so that a lost word is found.
class Corpus {
public:
    explicit Corpus(unsigned seed) : m_random(seed) {}

    Sample document() {
        m_sample = Sample();
        QStringList blocks;
        const int count = pick(1, 5);
        for (int i = 0; i < count; ++i)
            blocks << block();
        // Blocks side by side or apart.
        QString markdown;
        for (const QString& b : blocks)
            markdown += b + (pick(0, 2) == 0 ? QStringLiteral("\n\n") : QStringLiteral("\n"));
        if (pick(0, 3) == 0)
            markdown.chop(1);
        m_sample.markdown = markdown;
        return m_sample;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    QString word() {
        const QString w = QStringLiteral("w%1").arg(++m_words);
        m_sample.seen << w;
        return w;
    }

    QString words(int count) {
        QStringList list;
        for (int i = 0; i < count; ++i)
            list << word();
        return list.join(u' ');
    }

    QString address() {
        const int n = ++m_words;
        const QString shapes[] = {
            QStringLiteral("https://example.com/p/%1").arg(n),
            QStringLiteral("https://example.com/a%1?q=1&r=2#part").arg(n),
            QStringLiteral("docs/page%1.html").arg(n),
            QStringLiteral("https://example.com/wiki/Name_(kind%1)").arg(n),
            QStringLiteral("mailto:someone%1@example.com").arg(n),
        };
        const QString chosen = shapes[pick(0, 4)];
        m_sample.addresses << chosen;
        return chosen;
    }

    // An address as Markdown may write it: bare, with a title, in angle
    // brackets, with a space.
    QString written_address() {
        switch (pick(0, 5)) {
        case 0:
            return address() + QStringLiteral(" \"A title\"");
        case 1:
            return u'<' + address() + u'>';
        case 2: {
            const QString a = QStringLiteral("https://example.com/two words/%1").arg(++m_words);
            m_sample.addresses << a;
            return a;
        }
        default:
            return address();
        }
    }

    QString inline_piece() {
        switch (pick(0, 15)) {
        case 0:
            return QStringLiteral("**%1**").arg(words(pick(1, 2)));
        case 1:
            return QStringLiteral("*%1*").arg(words(pick(1, 2)));
        case 2:
            return QStringLiteral("***%1***").arg(word());
        case 3:
            return QStringLiteral("~~%1~~").arg(words(pick(1, 2)));
        case 4:
            return QStringLiteral("`%1`").arg(word());
        case 5:
            return QStringLiteral("**%1 *%2* %3**").arg(word(), word(), word());
        case 6:
            return QStringLiteral("[%1](%2)").arg(words(pick(1, 2)), written_address());
        case 7: {
            const QString alt = pick(0, 1) ? word() : QString();
            return QStringLiteral("![%1](%2)").arg(alt, address());
        }
        case 8:
            return QStringLiteral("[](%1)").arg(address());
        case 9: {
            const QString alt = word();
            const QString picture = address();
            return QStringLiteral("[![%1](%2)](%3)").arg(alt, picture, address());
        }
        case 10: {
            const QString a = address();
            if (a.startsWith(QStringLiteral("https://")) && !a.contains(u'('))
                return a;
            m_sample.addresses.removeLast();
            return word();
        }
        case 11: {
            // Marks the formatting leaves as characters.
            const QString literals[] = {QStringLiteral("a * b"),   QStringLiteral("snake_case"),
                                        QStringLiteral("[note]"),  QStringLiteral("wow!"),
                                        QStringLiteral("5 * 3"),   QStringLiteral("C:\\dir"),
                                        QStringLiteral("~ tilde"), QStringLiteral("#tag")};
            const QString literal = literals[pick(0, 7)];
            m_sample.seen << literal;
            return literal;
        }
        case 12: {
            const QString escaped[][2] = {{QStringLiteral("\\*not\\*"), QStringLiteral("*not*")},
                                          {QStringLiteral("\\[x\\]"), QStringLiteral("[x]")},
                                          {QStringLiteral("\\`tick\\`"), QStringLiteral("`tick`")},
                                          {QStringLiteral("a\\_b\\_c"), QStringLiteral("a_b_c")}};
            const auto& pair = escaped[pick(0, 3)];
            m_sample.seen << pair[1];
            return pair[0];
        }
        default:
            return words(pick(1, 3));
        }
    }

    QString line() {
        QStringList pieces;
        const int count = pick(1, 4);
        for (int i = 0; i < count; ++i)
            pieces << inline_piece();
        // Known limit: a line that starts with a link without text, right
        // under a pasted list item, stands on its own only while its marks
        // are there ("[]" stops the item's run-on); exported with its
        // address as text, it runs on as part of the item.
        if (pieces.first().startsWith(QStringLiteral("[](")) ||
            pieces.first().startsWith(QStringLiteral("![](")))
            pieces.prepend(word());
        return pieces.join(u' ');
    }

    QString block() {
        switch (pick(0, 13)) {
        case 0:
            return QString(pick(1, 6), u'#') + u' ' + words(pick(1, 3));
        case 1:
            return words(pick(1, 2)) + (pick(0, 1) ? QStringLiteral("\n===") : QStringLiteral("\n---"));
        case 2: {
            QStringList lines;
            for (int i = pick(1, 3); i > 0; --i)
                lines << QStringLiteral("> ") + (pick(0, 4) == 0 ? QStringLiteral("## ") + word() : line());
            return lines.join(u'\n');
        }
        case 3:
        case 4: {
            const QString marks[] = {QStringLiteral("-"), QStringLiteral("*"), QStringLiteral("+"),
                                     QStringLiteral("[ ]"), QStringLiteral("[x]")};
            const QString mark = marks[pick(0, 4)];
            QStringList lines;
            for (int i = pick(1, 3); i > 0; --i)
                lines << mark + u' ' + line();
            return lines.join(u'\n');
        }
        case 5: {
            QStringList lines;
            int number = pick(0, 2) == 0 ? pick(2, 40) : 1;
            for (int i = pick(1, 3); i > 0; --i)
                lines << QStringLiteral("%1. ").arg(number++) + line();
            return lines.join(u'\n');
        }
        case 6: {
            QStringList code;
            for (int i = pick(0, 3); i > 0; --i)
                code << QString(pick(0, 4), u' ') + word() + QStringLiteral(" = *x* [y] \\z");
            const QString language = pick(0, 1) ? word() : QString();
            return QStringLiteral("```") + language + u'\n' + code.join(u'\n') +
                   (code.isEmpty() ? QString() : QStringLiteral("\n")) + QStringLiteral("```");
        }
        case 7:
            return pick(0, 1) ? QStringLiteral("---") : QStringLiteral("***");
        case 8: {
            // The cells go into the table attachment, not the text.
            const QString table =
                QStringLiteral("| %1 | %2 |\n| --- | --- |\n| %3 | %4 |").arg(word(), word(), word(), word());
            m_sample.seen.erase(m_sample.seen.end() - 4, m_sample.seen.end());
            return table;
        }
        case 9: {
            // A sentence that starts with a number and a point: an item of
            // that number.
            const int n = pick(2, 99);
            m_sample.numbers << QString::number(n);
            // After a blank line: right under a numbered item it would
            // continue that list.
            return QStringLiteral("\n%1. %2 is 6.").arg(n).arg(words(2));
        }
        default:
            return line();
        }
    }

    std::mt19937 m_random;
    Sample m_sample;
    int m_words = 0;
};

} // namespace markdown_corpus

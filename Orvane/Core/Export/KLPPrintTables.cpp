// Tables on printed pages and in PDFs: their cells stay text (a reader of
// the PDF finds and copies them) set at the tab stops of columns, and the
// layout manager draws the grid around them (KLPLayoutManager).

#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Export/KLPExportHelper.h"
#include "Orvane/Core/Export/KLPTextExportSupport.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/FontManager.h"
#include "Platform/Text/ParagraphStyle.h"
#include "Platform/UI/GraphicsContext.h"

#include <QStringList>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

namespace Key = plat::AttributeKey;

// Lines within one table: a table is one paragraph, so no paragraph
// spacing opens gaps in its grid.
constexpr QChar kLineSeparator = QChar(0x2028);

// The table's cells, the header row first (none when it has no headers).
std::vector<QStringList> table_rows(const KLPSimpleTableViewTextAttachment& table, bool* has_header) {
    // A table without JSON is read as an empty map. It then has no rows, and print_table returns
    // an empty string for it.
    const plat::ValueMap json = table.json_table().value_or(plat::ValueMap{});
    // simplified() turns every run of white space, tabs and line ends included, into one space.
    // print_table depends on this: a tab in its output means "next column", and wrapped() splits
    // at plain spaces only.
    const auto cells = [](const plat::Value& list) {
        QStringList texts;
        for (const plat::Value& cell : list.to_array())
            texts << cell.to_string().simplified();
        return texts;
    };
    std::vector<QStringList> rows;
    const QStringList headers = cells(json.value(QStringLiteral("headers")));
    *has_header = !headers.isEmpty();
    // Without headers, entry 0 is an ordinary row, so the caller has to test the flag as well as
    // the row index before it treats a row as the header.
    if (*has_header)
        rows.push_back(headers);
    for (const plat::Value& row : json.value(QStringLiteral("rows")).to_array())
        rows.push_back(cells(row));
    return rows;
}

// Column widths within `width`: each column as wide as its widest cell when
// all fit; otherwise the narrow ones keep theirs and the rest share what is
// left equally.
std::vector<double> column_widths(const std::vector<double>& natural, double width) {
    std::vector<double> widths = natural;
    if (std::accumulate(natural.begin(), natural.end(), 0.0) <= width)
        return widths;
    std::vector<bool> fixed(natural.size(), false);
    double left = width;
    std::size_t open = natural.size();
    // Each pass fixes the columns that fit an equal share and hands what they leave to the others.
    // Fixing a column no wider than the share can't shrink the share of the rest, so no choice has
    // to be undone. With natural widths 50, 100, 400, 400 and a width of 500, the first share is
    // 125 and fixes 50 and 100. The next is 350 / 2 = 175 and fixes none, so the last two columns
    // get 175 each.
    for (bool changed = true; changed && open > 0;) {
        changed = false;
        const double share = left / double(open);
        for (std::size_t c = 0; c < natural.size(); ++c) {
            if (!fixed[c] && natural[c] <= share) {
                fixed[c] = true;
                left -= natural[c];
                --open;
                changed = true;
            }
        }
    }
    // The lower bounds keep a negative remainder from giving negative widths and the divisor from
    // being zero.
    for (std::size_t c = 0; c < natural.size(); ++c)
        if (!fixed[c])
            widths[c] = std::max(0.0, left / double(std::max<std::size_t>(open, 1)));
    return widths;
}

// `text` broken at spaces into lines no wider than `width` (a word wider
// than that has a line of its own).
QStringList wrapped(const QString& text, const plat::Font& font, double width) {
    QStringList lines;
    QString line;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + u' ' + word;
        // The width is tested only once the line holds a word, so an overlong word is still placed
        // and the loop never emits an empty line before it.
        if (!line.isEmpty() && plat::string_size(longer, font).width > width) {
            lines << line;
            line = word;
        } else {
            line = longer;
        }
    }
    // This also runs for empty text, so every cell has at least one line.
    lines << line;
    return lines;
}

// Lays the table out in three steps: measure each column's natural width, fit the widths to
// `width`, then write each row as tab-separated lines carrying the row's attributes. Returns an
// empty string when no row has a cell.
plat::AttributedString print_table(const KLPSimpleTableViewTextAttachment& table,
                                   const plat::AttributeDictionary& attributes, double width) {
    bool has_header = false;
    const std::vector<QStringList> rows = table_rows(table, &has_header);
    std::size_t columns = 0;
    for (const QStringList& row : rows)
        columns = std::max(columns, std::size_t(row.size()));
    if (columns == 0)
        return {};
    const plat::Font body = plat::font_of(attributes.value(Key::Font)).value_or(plat::Font::system(12));
    const plat::Font bold =
        plat::FontManager::shared().convert_font_to_have_trait(body, plat::BoldTrait).value_or(body);
    constexpr double padding = KLPExportHelper::kPrintTableCellPadding;

    // Starting at twice the padding gives a column of empty cells its margins. Cells are measured
    // in the font they are drawn in, since bold header text can be wider than body text.
    std::vector<double> natural(columns, 2 * padding);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (qsizetype c = 0; c < rows[r].size(); ++c)
            natural[std::size_t(c)] = std::max(
                natural[std::size_t(c)],
                plat::string_size(rows[r][c], has_header && r == 0 ? bold : body).width + 2 * padding);
    const std::vector<double> widths = column_widths(natural, width);

    // The grid has one edge more than there are columns, and text starts one padding to the right
    // of its column's left edge. Widths 100 and 150 give edges 0, 100 and 250 and one tab stop at
    // 100 + padding. The first column needs no stop because the two head indents place it, on the
    // paragraph's first line and on those after it.
    plat::ValueList edges{plat::Value(0.0)};
    auto style = std::make_shared<plat::ParagraphStyle>();
    style->setFirstLineHeadIndent(padding);
    style->setHeadIndent(padding);
    double x = 0;
    for (std::size_t c = 0; c < columns; ++c) {
        if (c > 0)
            style->addTabStop({plat::TextTabAlignment::Left, x + padding});
        x += widths[c];
        edges << plat::Value(x);
    }

    plat::MutableAttributedString out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const bool header = has_header && r == 0;
        const plat::Font& font = header ? bold : body;
        std::vector<QStringList> cell_lines(columns);
        qsizetype height = 1;
        for (std::size_t c = 0; c < columns; ++c) {
            // A row shorter than the widest one is filled up with empty cells.
            const QString cell = qsizetype(c) < rows[r].size() ? rows[r][qsizetype(c)] : QString();
            cell_lines[c] = wrapped(cell, font, widths[c] - 2 * padding);
            height = std::max(height, cell_lines[c].size());
        }
        QStringList lines;
        // value(l) gives an empty string once a cell has run out of lines. Each line therefore
        // keeps columns - 1 tabs, and the later cells stay in their columns.
        for (qsizetype l = 0; l < height; ++l) {
            QStringList line;
            for (const QStringList& cell : cell_lines)
                line << cell.value(l);
            lines << line.join(u'\t');
        }
        // The cells are plain text now, so an attachment among the passed attributes must not
        // spread over them.
        plat::AttributeDictionary row_attributes = attributes;
        row_attributes.remove(Key::Attachment);
        row_attributes.insert(Key::Font, plat::font_value(font));
        row_attributes.insert(Key::ParagraphStyle, plat::Value(std::shared_ptr<plat::Object>(style)));
        row_attributes.insert(KLPAttributeKey::custom_table_row,
                              plat::ValueMap{{QStringLiteral("edges"), edges},
                                             {QStringLiteral("row"), qint64(r)},
                                             {QStringLiteral("header"), header},
                                             {QStringLiteral("last"), r + 1 == rows.size()}});
        // The separator between two rows belongs to the upper row and carries its attributes. The
        // last row has none, so the table adds no blank line at its end.
        QString text = lines.join(kLineSeparator);
        if (r + 1 < rows.size())
            text += kLineSeparator;
        out.appendAttributedString(plat::AttributedString(text, row_attributes));
    }
    return out;
}

} // namespace

void KLPExportHelper::util_print_tables(plat::MutableAttributedString& text,
                                        const plat::AttributeDictionary& typing_attributes, double width) {
    // Going backwards keeps the indexes still to be visited valid, because a replacement changes
    // only the text from i onwards.
    for (plat::Index i = text.length() - 1; i >= 0; --i) {
        const auto table =
            std::dynamic_pointer_cast<KLPSimpleTableViewTextAttachment>(klp_export::attachment_at(text, i));
        if (!table)
            continue;
        plat::AttributeDictionary attributes = typing_attributes;
        if (!attributes.contains(Key::Font))
            attributes.insert(Key::Font, text.attributesAtIndex(i).value(Key::Font));
        plat::MutableAttributedString drawn(print_table(*table, attributes, width));
        // The table is a paragraph of its own.
        const QString& s = text.string();
        // A break is added only where a neighbour lacks one, and none at the ends of the text. For
        // two adjacent tables, the second is handled first and puts a break before itself; the
        // first then finds that break and adds no other.
        if (i + 1 < s.size() && s.at(i + 1) != u'\n')
            drawn.appendAttributedString(plat::AttributedString(QStringLiteral("\n"), typing_attributes));
        if (i > 0 && s.at(i - 1) != u'\n')
            drawn.insertAttributedString(plat::AttributedString(QStringLiteral("\n"), typing_attributes), 0);
        text.replaceCharactersInRange({i, 1}, drawn);
    }
}

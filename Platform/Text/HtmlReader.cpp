// HTML into attributed text, on libxml2's forgiving HTML parser. The parser
// runs without network access and loads nothing the page names; the tree is
// then walked once, elements mapped to the few styles a note can hold.

#include "Platform/Text/RichTextBuilder.h"

#include "Platform/Text/ParagraphStyle.h"
#include "Platform/Text/XmlLibrary.h"

#include <QRegularExpression>

namespace plat {

namespace {

// Lower-cased here because the comparisons with element names elsewhere are exact and use
// lower-case literals.
QString name_of(const xmlNode* node) {
    return QString::fromUtf8(reinterpret_cast<const char*>(node->name)).toLower();
}

// Gives an empty string for an absent attribute as well as for one without text, so callers can't
// tell the two apart here; has_attribute() makes that distinction.
QString attribute_of(const xmlNode* node, const char* name) {
    const xml::Functions& lib = *xml::functions(); // open: a document was parsed
    xmlChar* value = lib.get_prop(node, reinterpret_cast<const xmlChar*>(name));
    if (!value)
        return {};
    // Converted before the release below, since the QString must hold its own copy of the
    // characters.
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(value));
    lib.free(value);
    return text;
}

// Whether the element carries the attribute, with a value or without one
// ("<input checked>").
bool has_attribute(const xmlNode* node, const char* name) {
    const xml::Functions& lib = *xml::functions();
    xmlChar* value = lib.get_prop(node, reinterpret_cast<const xmlChar*>(name));
    if (!value)
        return false;
    // The value is of no interest, but libxml2 allocated it for the caller, so it must be released
    // on this path too.
    lib.free(value);
    return true;
}

bool is_one_of(const QString& name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (name == QLatin1String(n))
            return true;
    return false;
}

// Elements whose content is never text of the page.
bool is_skipped(const QString& name) {
    // The whole subtree is dropped, both in the walk and in table cells, so adding a name here
    // also hides everything nested in such an element.
    return is_one_of(name,
                     {"script", "style", "head",     "title",  "noscript", "template", "iframe", "object",
                      "embed",  "svg",   "math",     "select", "textarea", "button",   "canvas", "video",
                      "audio",  "map",   "frameset", "frame",  "applet",   "meta",     "link",   "base"});
}

bool is_block(const QString& name) {
    // In the walk these names end the paragraph before and after the element; in a table cell,
    // where there are no paragraphs, they only add a space. An "hr" has no other handling, so it
    // leaves just the paragraph break.
    return is_one_of(name, {"p",     "div",      "blockquote", "section", "article",    "header",  "footer",
                            "aside", "nav",      "main",       "figure",  "figcaption", "address", "pre",
                            "ul",    "ol",       "dl",         "dt",      "dd",         "li",      "h1",
                            "h2",    "h3",       "h4",         "h5",      "h6",         "hr",      "table",
                            "form",  "fieldset", "details",    "summary", "center",     "body",    "html"});
}

// Font size factors of the heading levels, as browsers draw them.
double heading_factor(const QString& name) {
    // The name must be "h1" to "h6", which visit() checks before calling: the digit indexes the
    // array without a bounds check. "h3" gives index 2 and so 1.17.
    static const double factors[] = {2.0, 1.5, 1.17, 1.0, 0.83, 0.67};
    return factors[name.at(1).unicode() - u'1'];
}

// A CSS length as points; `base` is the size "em" and "%" refer to.
std::optional<double> css_size(const QString& value, double base) {
    // The pattern takes no sign, so a negative length doesn't match, isn't a keyword either and
    // ends as "no size". ".5em" and "12" do match.
    static const QRegularExpression length(
        QStringLiteral(R"(^\s*([0-9]*\.?[0-9]+)\s*(pt|px|em|rem|%)?\s*$)"));
    const QRegularExpressionMatch m = length.match(value.toLower());
    // With a base of 12, "150%" and "1.5em" both give 18, while "16px" and a bare "16" give 16 *
    // 0.75 = 12 points whatever the base.
    if (m.hasMatch()) {
        const double n = m.captured(1).toDouble();
        const QString unit = m.captured(2);
        if (unit == u"pt")
            return n;
        if (unit == u"em" || unit == u"rem")
            return n * base;
        if (unit == u"%")
            return n * base / 100;
        return n * 0.75; // px, and bare numbers
    }
    static const QHash<QString, double> named{
        {QStringLiteral("xx-small"), 0.6}, {QStringLiteral("x-small"), 0.75},
        {QStringLiteral("small"), 0.89},   {QStringLiteral("medium"), 1.0},
        {QStringLiteral("large"), 1.2},    {QStringLiteral("x-large"), 1.5},
        {QStringLiteral("xx-large"), 2.0}};
    if (const auto found = named.constFind(value.trimmed().toLower()); found != named.constEnd())
        return *found * base;
    // Keywords outside the table, such as "larger", end here, and the caller keeps the size it
    // had.
    return std::nullopt;
}

// The declarations of a style attribute that change a character style.
void apply_css(const QString& css, RichTextStyle& style, double base) {
    // Declarations are applied in order, so a later one overrides an earlier one for the same
    // property. Properties not named below are ignored.
    for (const QString& declaration : css.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype colon = declaration.indexOf(u':');
        if (colon < 0)
            continue;
        const QString property = declaration.left(colon).trimmed().toLower();
        const QString value = declaration.mid(colon + 1).trimmed();
        const QString lower = value.toLower();
        if (property == u"font-weight") {
            // A word gives 0 here, so "normal" and "lighter" clear an inherited bold, while "700"
            // sets it through the threshold of 600.
            const int number = lower.toInt();
            style.bold = lower == u"bold" || lower == u"bolder" || number >= 600;
        } else if (property == u"font-style") {
            style.italic = lower == u"italic" || lower == u"oblique";
        } else if (property == u"text-decoration" || property == u"text-decoration-line") {
            // Both flags are assigned, not just set: "none" removes an underline and a strike that
            // came from the element or its parents.
            style.underline = lower.contains(u"underline");
            style.strike = lower.contains(u"line-through");
        } else if (property == u"color") {
            // A value that isn't understood leaves the inherited colour in place instead of
            // clearing it.
            if (auto c = rich_text_color(value))
                style.foreground = c;
        } else if (property == u"background-color" || property == u"background") {
            if (auto c = rich_text_color(value))
                style.background = c;
        } else if (property == u"font-size") {
            // Relative sizes refer to the size already in effect, and to the base only when none
            // is set. In an h1 with a base of 12 the size is 24, so "50%" gives 12.
            if (auto size = css_size(value, style.size > 0 ? style.size : base))
                style.size = *size;
        } else if (property == u"font-family") {
            // Only the first family of the list is kept, without its quotes: "'Avenir Next',
            // sans-serif" becomes "Avenir Next".
            QString family = value.section(u',', 0, 0).trimmed();
            family.remove(u'"').remove(u'\'');
            style.family = family;
        }
    }
}

// Walks the tree depth first and writes to the builder as it goes. Character styles travel down as
// arguments, so they end with their element by themselves; lists, code and quote nesting and the
// white space state are members, which visit() has to put back when it leaves an element.
class HtmlWalker {
public:
    explicit HtmlWalker(RichTextBuilder& builder) : m_builder(builder) {}

    // Visits `node` and the siblings after it, so callers pass the first child; null, for an
    // element without children, does nothing. Anything nested deeper than the limit is left out of
    // the text.
    void walk(const xmlNode* node, RichTextStyle style, int depth) {
        // libxml2 bounds the tree's depth itself; this keeps the walk's
        // stack bounded whatever it allows.
        if (depth > 200)
            return;
        for (const xmlNode* child = node; child; child = child->next)
            visit(child, style, depth);
    }

private:
    // One open list. `next` is the number the next item gets and is read only for ordered lists.
    struct ListLevel {
        bool ordered = false;
        int next = 1;
    };

    // Handles one node in a fixed order: leaf-like elements return early, then the element's name
    // sets the style, then its CSS refines it, then paragraph breaks and paragraph attributes are
    // set around the walk of its children. `inherited` stays untouched, so a sibling starts from
    // the same style as this node did.
    void visit(const xmlNode* node, const RichTextStyle& inherited, int depth) {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            text(QString::fromUtf8(reinterpret_cast<const char*>(node->content)), inherited);
            return;
        }
        // Comments, processing instructions and the document type have no text to show.
        if (node->type != XML_ELEMENT_NODE)
            return;
        const QString name = name_of(node);
        if (is_skipped(name))
            return;
        RichTextStyle style = inherited;
        if (name == u"br") {
            m_builder.append(QStringLiteral("\n"), style);
            // White space after the break would otherwise indent the new line.
            m_in_space = true;
            return;
        }
        if (name == u"table") {
            table(node, style);
            return;
        }
        if (name == u"img") {
            picture(attribute_of(node, "src"), style);
            return;
        }
        if (name == u"input") {
            // A check box reads as the ballot box a word processor shows for
            // a check item, ticked or not.
            if (attribute_of(node, "type").compare(u"checkbox", Qt::CaseInsensitive) == 0) {
                m_builder.append(has_attribute(node, "checked") ? QStringLiteral("\u2611 ")
                                                                : QStringLiteral("\u2610 "),
                                 style);
                // The box brings its own trailing space, so white space that follows in the page
                // must not add a second one.
                m_in_space = true;
            }
            return;
        }
        // A page number in a word processor's page footer: not the text's.
        if (name == u"sdfield" && attribute_of(node, "type").compare(u"PAGE", Qt::CaseInsensitive) == 0)
            return;
        if (name == u"b" || name == u"strong")
            style.bold = true;
        else if (name == u"i" || name == u"em" || name == u"cite" || name == u"var" || name == u"dfn")
            style.italic = true;
        else if (name == u"u" || name == u"ins")
            style.underline = true;
        else if (name == u"s" || name == u"strike" || name == u"del")
            style.strike = true;
        else if (name == u"a") {
            // An address that linkFor() turns down leaves the style as it was, and the element's
            // text is still written.
            if (auto link = RichTextBuilder::linkFor(attribute_of(node, "href")))
                style.link = link;
        } else if (name == u"font") {
            if (auto c = rich_text_color(attribute_of(node, "color")))
                style.foreground = c;
            const QString face = attribute_of(node, "face");
            if (!face.isEmpty())
                style.family = face.section(u',', 0, 0).trimmed();
        } else if (name == u"mark") {
            style.background = rich_text_color(QStringLiteral("yellow"));
        } else if (name.size() == 2 && name.at(0) == u'h' && name.at(1) >= u'1' && name.at(1) <= u'6') {
            // Heading sizes start from the base, not from the inherited size: with a base of 12 an
            // h2 is 18 points even inside larger text.
            style.bold = true;
            style.size = m_builder.baseSize() * heading_factor(name);
        }
        // Must come after the element's own effect so that the style attribute wins: <b
        // style="font-weight:normal"> isn't bold.
        apply_css(attribute_of(node, "style"), style, m_builder.baseSize());

        const bool block = is_block(name);
        // An item's first paragraph (<li><p>text</p></li>, as word processors
        // write lists) is the item's own text, on its marker's line; a list
        // nested right away still starts a line of its own.
        const bool item_text = m_builder.length() == m_item_text_start && name != u"ul" && name != u"ol";
        // The paragraph closed here belongs to the surrounding text, so it ends in the inherited
        // style; the one closed after the children ends in the block's own.
        if (block && !item_text)
            breakParagraph(inherited);
        // Set only after the break above, or the level would go to the paragraph before the
        // heading. "h2" gives level 2.
        if (name.size() == 2 && name.at(0) == u'h' && name.at(1) >= u'1' && name.at(1) <= u'6')
            m_builder.setParagraphHeaderLevel(name.at(1).unicode() - u'0');
        const bool pre = name == u"pre";
        // Counted rather than switched, because these elements can nest: with two open, leaving
        // the inner one takes the count from 2 to 1 and the attribute stays on until the outer one
        // closes.
        if (pre)
            m_builder.setCode(++m_pre > 0);
        const bool quote = name == u"blockquote";
        if (quote)
            m_builder.setQuote(++m_quote > 0);
        if (name == u"ul" || name == u"ol") {
            ListLevel level{name == u"ol", 1};
            if (level.ordered) {
                bool ok = false;
                // A missing or malformed "start" fails the conversion and numbering begins at 1.
                // The clamp leaves ample room for the increment per item, which would overflow if
                // "start" were near the largest int.
                const int start = attribute_of(node, "start").toInt(&ok);
                if (ok)
                    level.next = std::clamp(start, -1000000, 1000000);
            }
            // Pushed before the children are walked, because listItem() reads the innermost level
            // from the back, and popped afterwards so that an outer list goes on with its own
            // count.
            m_lists.push_back(level);
            walk(node->children, style, depth + 1);
            m_lists.pop_back();
        } else if (name == u"li") {
            listItem(node, style, depth);
        } else {
            walk(node->children, style, depth + 1);
        }
        // The closing break comes before code and quote are switched off below, so that the last
        // paragraph still ends with those attributes.
        if (block)
            breakParagraph(style);
        if (pre)
            m_builder.setCode(--m_pre > 0);
        if (quote)
            m_builder.setQuote(--m_quote > 0);
    }

    // Writes the marker as text, between two tabs, and then the item's content. The paragraph gets
    // one TextList per open list, outermost first: an item of an ordered list inside a bulleted
    // one has {disc}, {decimal}.
    void listItem(const xmlNode* node, const RichTextStyle& style, int depth) {
        std::vector<TextList> lists;
        for (const ListLevel& level : m_lists)
            lists.push_back({level.ordered ? QStringLiteral("{decimal}") : QStringLiteral("{disc}")});
        // An li outside any list still reads as a bulleted item.
        if (lists.empty())
            lists.push_back({QStringLiteral("{disc}")});
        QString marker = QStringLiteral("\u2022");
        // The number is used and then advanced in the list's own level, so start="3" gives "3.",
        // "4." and so on, and a nested list doesn't disturb the count.
        if (!m_lists.empty() && m_lists.back().ordered)
            marker = QStringLiteral("%1.").arg(m_lists.back().next++);
        m_builder.setParagraphLists(lists);
        RichTextStyle marker_style = style;
        // When the whole item sits inside a link, only its text should be linked, not its marker.
        marker_style.link.reset();
        m_builder.append(u'\t' + marker + u'\t', marker_style);
        // Taken after the marker is written and before any content. While the builder's length
        // still equals it, visit() knows the item is empty and keeps a first block on the marker's
        // line.
        m_item_text_start = m_builder.length();
        // The marker ends in a tab, so white space at the start of the item's content is dropped.
        m_in_space = true;
        walk(node->children, style, depth + 1);
        m_builder.endParagraph(style);
        m_builder.setParagraphLists(currentLists());
    }

    // A "data:" address gives its bytes (Base64 only); any other address is
    // handed on as a name, for the hook to resolve or refuse.
    void picture(const QString& source, const RichTextStyle& style) {
        if (!m_builder.makesPictures() || source.isEmpty())
            return;
        RichTextPicture picture;
        if (source.startsWith(QStringLiteral("data:"), Qt::CaseInsensitive)) {
            // Only the part before the first comma is checked: "data:image/png;base64,..." passes,
            // while a percent-encoded address doesn't end in ";base64" there and gives no picture.
            const qsizetype comma = source.indexOf(u',');
            if (comma < 0 || !source.left(comma).endsWith(QStringLiteral(";base64"), Qt::CaseInsensitive))
                return;
            // A single invalid character rejects the whole picture, so damaged data never reaches
            // the builder as truncated bytes.
            const auto decoded = QByteArray::fromBase64Encoding(source.mid(comma + 1).toLatin1(),
                                                                QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded || (*decoded).isEmpty())
                return;
            picture.data = *decoded;
        } else {
            picture.name = source;
        }
        m_builder.appendPicture(picture, style);
        // A picture counts as visible content, so a space right after it is kept.
        m_in_space = false;
    }

    // The lists the text after an item belongs to: none outside lists.
    std::vector<TextList> currentLists() const { return {}; }

    // Every block boundary goes through here. Besides ending the paragraph it marks the position
    // as following white space, which makes the line breaks and indentation between tags, as in
    // "</p>\n  <p>", disappear.
    void breakParagraph(const RichTextStyle& style) {
        m_builder.endParagraph(style);
        m_builder.setParagraphLists(currentLists());
        m_in_space = true;
    }

    // Text outside <pre> has its white space collapsed, as a browser shows it.
    void text(const QString& raw, const RichTextStyle& style) {
        if (m_pre > 0) {
            QString t = raw;
            // The pairs must be replaced first; otherwise each "\r\n" would turn into two line
            // breaks.
            t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
            m_builder.append(t, style);
            m_in_space = t.endsWith(u'\n');
            return;
        }
        QString out;
        out.reserve(raw.size());
        for (QChar c : raw) {
            // A no-break space isn't in this list and so is kept as it stands.
            if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f') {
                // A run gives one space, and none at the start of a paragraph. m_in_space carries
                // over between text nodes: for "<b>a </b> b" the first node writes "a " and the
                // second drops its leading space, giving "a b".
                if (!m_in_space && !(out.isEmpty() && m_builder.atParagraphStart()))
                    out += u' ';
                m_in_space = true;
            } else {
                out += c;
                m_in_space = false;
            }
        }
        m_builder.append(out, style);
    }

    // The plain text of a cell, its white space collapsed.
    static QString cell_text(const xmlNode* node, int depth) {
        QString out;
        // The depth continues from collect_rows(), which bounds the recursion; content beyond the
        // limit adds nothing to the cell.
        if (depth > 100)
            return out;
        for (const xmlNode* child = node; child; child = child->next) {
            if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)
                out += QString::fromUtf8(reinterpret_cast<const char*>(child->content));
            else if (child->type == XML_ELEMENT_NODE) {
                const QString name = name_of(child);
                if (is_skipped(name))
                    continue;
                // Keeps words apart that only markup separates: "one<br>two" reads "one two".
                if (name == u"br" || is_block(name))
                    out += u' ';
                out += cell_text(child->children, depth + 1);
            }
        }
        return out.simplified();
    }

    // Rows of this table (not of tables nested in its cells).
    static void collect_rows(const xmlNode* node, RichTextTable& table, bool head, int depth) {
        if (depth > 100)
            return;
        for (const xmlNode* child = node; child; child = child->next) {
            if (child->type != XML_ELEMENT_NODE)
                continue;
            const QString name = name_of(child);
            // The walk descends only into row groups, never into cells; a table nested in a cell
            // therefore adds its text to that cell and no rows here.
            if (name == u"thead" || name == u"tbody" || name == u"tfoot") {
                collect_rows(child->children, table, name == u"thead", depth + 1);
            } else if (name == u"tr") {
                QStringList cells;
                bool all_headers = true;
                for (const xmlNode* cell = child->children; cell; cell = cell->next) {
                    if (cell->type != XML_ELEMENT_NODE)
                        continue;
                    const QString cell_name = name_of(cell);
                    if (cell_name != u"td" && cell_name != u"th")
                        continue;
                    // One td is enough to make this an ordinary row, so a row that merely starts
                    // with a th isn't taken as the header.
                    all_headers = all_headers && cell_name == u"th";
                    cells << cell_text(cell->children, depth + 1);
                }
                // An empty tr must be skipped before the test below, since all_headers is still
                // true for it.
                if (cells.isEmpty())
                    continue;
                // Only the first row with cells can become the header. A second row in thead, or a
                // row of th cells further down, is stored as an ordinary row so that its text
                // isn't lost.
                if ((head || all_headers) && table.headers.isEmpty() && table.rows.empty())
                    table.headers = cells;
                else
                    table.rows.push_back(cells);
            }
        }
    }

    // Collects the whole table before anything is written, because the width is known only after
    // the last row. With 2 headers and a row of 3 cells, the headers get one empty cell.
    void table(const xmlNode* node, const RichTextStyle& style) {
        RichTextTable table;
        collect_rows(node->children, table, false, 0);
        // Rows as long as the longest, so that the table is rectangular.
        qsizetype width = table.headers.size();
        for (const QStringList& row : table.rows)
            width = std::max(width, row.size());
        // A table without a header row keeps its headers empty; padding them would invent a blank
        // header.
        if (!table.headers.isEmpty())
            while (table.headers.size() < width)
                table.headers << QString();
        for (QStringList& row : table.rows)
            while (row.size() < width)
                row << QString();
        m_builder.appendTable(table, style);
        m_in_space = true;
    }

    // Held by reference, so the builder must outlive the walker.
    RichTextBuilder& m_builder;
    // The lists open at the current node, innermost last.
    std::vector<ListLevel> m_lists;
    // How many pre elements are open; above zero, text() keeps white space as written.
    int m_pre = 0;
    int m_quote = 0;
    // Whether the last output was white space or a line start, so that more white space adds
    // nothing. Code that writes to the builder must update it, or spaces get doubled or lost. It
    // starts true because a text doesn't begin with a space.
    bool m_in_space = true;
    // Where the text of the list item just begun starts (after its marker);
    // -1 when no item is begun.
    Index m_item_text_start = -1;
};

} // namespace

// Checks size and emptiness first, then parses, walks the tree once and takes the finished text
// from the builder. Blank input is a valid empty text, not an error, and is answered before
// libxml2 is needed.
Result<MutableAttributedString> read_html(const QByteArray& html, const RichTextReadOptions& options) {
    if (html.size() > options.max_bytes)
        return Error(RichTextErrorDomain, int(RichTextError::TooLarge),
                     QStringLiteral("The HTML is too large."));
    if (html.trimmed().isEmpty())
        return MutableAttributedString();
    // NONET: no fetch of a DTD or anything else; no entity expansion beyond
    // HTML's own.
    QString failure;
    // This check is what allows the helpers above to dereference xml::functions() without testing
    // it.
    const xml::Functions* lib = xml::functions(&failure);
    if (!lib)
        return Error(RichTextErrorDomain, int(RichTextError::NotReadable),
                     QStringLiteral("The HTML cannot be read: %1.").arg(failure));
    // The encoding is named explicitly, so the bytes must be UTF-8. The last two flags silence
    // libxml2's messages about malformed markup, which is common in pages and which the parser
    // repairs.
    xml::Doc doc(lib->html_read_memory(html.constData(), int(html.size()), nullptr, "UTF-8",
                                       HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING));
    if (!doc)
        return Error(RichTextErrorDomain, int(RichTextError::NotReadable),
                     QStringLiteral("The HTML cannot be read."));
    RichTextBuilder builder(options);
    HtmlWalker walker(builder);
    // The walk starts at the document's first child and takes in its siblings, so a document type
    // before the html element is simply passed over.
    walker.walk(doc->children, RichTextStyle{}, 0);
    MutableAttributedString text = builder.finish();
    // The last paragraph ends without a line break of its own.
    if (text.string().endsWith(u'\n'))
        text.deleteCharactersInRange({text.length() - 1, 1});
    return text;
}

} // namespace plat

#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"

#include "Orvane/Core/Utils/KLPLogger.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <array>
#include <mutex>
#include <vector>

namespace {

const plat::ClassRegistration<KLPSimpleTableViewTextAttachment>
    kSimpleTable(QStringLiteral("KLPSimpleTableViewTextAttachment"));

// The inline formatting kept in cells, as the Markdown table rule writes it:
// {opening tag, closing tag}.
const std::array<std::pair<QString, QString>, 4> kInlineTags = {{
    {QStringLiteral("<strong>"), QStringLiteral("</strong>")},
    {QStringLiteral("<i>"), QStringLiteral("</i>")},
    {QStringLiteral("<strike>"), QStringLiteral("</strike>")},
    {QStringLiteral("<div style=\"background-color:lightgray\" >"), QStringLiteral("</div>")},
}};

struct Tag {
    qsizetype position;
    qsizetype length;
    std::size_t kind;
    bool opening;
    bool kept = false;
};

QString escaped(QStringView text) {
    return text.toString().toHtmlEscaped().replace(u'\'', QStringLiteral("&#39;"));
}

// The recognised tags of a cell text, in order.
std::vector<Tag> find_tags(const QString& text) {
    std::vector<Tag> tags;
    for (qsizetype i = text.indexOf(u'<'); i >= 0; i = text.indexOf(u'<', i)) {
        qsizetype matched = 0;
        for (std::size_t kind = 0; kind < kInlineTags.size() && !matched; ++kind) {
            for (const bool opening : {true, false}) {
                const QString& tag = opening ? kInlineTags[kind].first : kInlineTags[kind].second;
                if (QStringView(text).mid(i).startsWith(tag)) {
                    tags.push_back({i, tag.size(), kind, opening});
                    matched = tag.size();
                    break;
                }
            }
        }
        i += matched ? matched : 1;
    }
    return tags;
}

// Keeps only the pairs that nest properly: a closing tag matches the
// innermost open tag of its kind, or stays text.
void pair_tags(std::vector<Tag>& tags) {
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (tags[i].opening) {
            open.push_back(i);
        } else if (!open.empty() && tags[open.back()].kind == tags[i].kind) {
            tags[open.back()].kept = tags[i].kept = true;
            open.pop_back();
        }
    }
}

const QString kTableStart = QStringLiteral("<table  class=\"editor_table\"><thead><tr>");
const QString kHeaderCell =
    QStringLiteral("<th><div class=\"editor_table_header\" contenteditable=\"true\">%1</div></th>");
const QString kHeadEnd = QStringLiteral("</tr></thead><tbody>");
const QString kRowCell = QStringLiteral("<td height=\"1px\" width=\"1px\"><div contenteditable=\"true\" "
                                        "class=\"editor_table_cell\">%1</div></td>");
const QString kTableEnd = QStringLiteral("</tbody></table>");

// MARK: Reading the HTML back

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

bool is_element(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

// The first element of that name at or below `node`, in document order.
const xmlNode* find_element(const xmlNode* node, const char* name) {
    for (; node; node = node->next) {
        if (is_element(node, name))
            return node;
        if (const xmlNode* found = find_element(node->children, name))
            return found;
    }
    return nullptr;
}

bool has_class(const xmlNode* node, const char* cls) {
    if (node->type != XML_ELEMENT_NODE)
        return false;
    xmlChar* value = xmlGetProp(node, BAD_CAST "class");
    const bool same = value && xmlStrcmp(value, BAD_CAST cls) == 0;
    xmlFree(value);
    return same;
}

QString text_content(const xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    const QString text = content ? QString::fromUtf8(reinterpret_cast<const char*>(content)) : QString();
    xmlFree(content);
    return text.isNull() ? QString("") : text;
}

// The texts of the descendants of `node` whose class is `cls`, in document order.
void collect_texts(const xmlNode* node, const char* cls, plat::ValueList& texts) {
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (has_class(child, cls))
            texts.append(text_content(child));
        collect_texts(child, cls, texts);
    }
}

void collect_rows(const xmlNode* node, plat::ValueList& rows) {
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (is_element(child, "tr")) {
            plat::ValueList cells;
            collect_texts(child, "editor_table_cell", cells);
            rows.append(plat::Value(cells));
        }
        collect_rows(child, rows);
    }
}

} // namespace

QString klp_table_cell_html(const QString& text) {
    std::vector<Tag> tags = find_tags(text);
    pair_tags(tags);
    QString html;
    qsizetype from = 0;
    for (const Tag& tag : tags) {
        if (!tag.kept)
            continue;
        html += escaped(QStringView(text).mid(from, tag.position - from));
        html += tag.opening ? kInlineTags[tag.kind].first : kInlineTags[tag.kind].second;
        from = tag.position + tag.length;
    }
    html += escaped(QStringView(text).mid(from));
    return html;
}

const QStringList& KLPSimpleTableViewTextAttachment::fonts_type() {
    static const QStringList types{QStringLiteral("Small"), QStringLiteral("Medium"),
                                   QStringLiteral("Large")};
    return types;
}

const QStringList& KLPSimpleTableViewTextAttachment::align_type() {
    static const QStringList types{QStringLiteral("Left"), QStringLiteral("Center"),
                                   QStringLiteral("Justify"), QStringLiteral("Right")};
    return types;
}

void KLPSimpleTableViewTextAttachment::populate_josn(const plat::ValueMap& json) {
    QString html = kTableStart;
    for (const plat::Value& header : json.value(QStringLiteral("headers")).to_array())
        html += kHeaderCell.arg(klp_table_cell_html(header.to_string()));
    html += kHeadEnd;
    for (const plat::Value& row : json.value(QStringLiteral("rows")).to_array()) {
        html += QStringLiteral("<tr>");
        for (const plat::Value& cell : row.to_array())
            html += kRowCell.arg(klp_table_cell_html(cell.to_string()));
        html += QStringLiteral("</tr>");
    }
    html += kTableEnd;
    klp_attach_set_html(html);
}

std::optional<plat::ValueMap> KLPSimpleTableViewTextAttachment::json_table() const {
    const QByteArray html = klp_attach_html().value_or(QString()).toUtf8();
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    std::unique_ptr<xmlDoc, DocFree> doc(
        htmlReadMemory(html.constData(), int(html.size()), nullptr, "UTF-8",
                       HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING));
    if (!doc) {
        KLPLogger::shared().WQMLogError("%s [Line %d] %@ cannot parse table html",
                                        {__func__, __LINE__, description()});
        return std::nullopt;
    }
    plat::ValueList headers;
    plat::ValueList rows;
    if (const xmlNode* body = find_element(xmlDocGetRootElement(doc.get()), "body")) {
        if (const xmlNode* thead = find_element(body->children, "thead"))
            collect_texts(thead, "editor_table_header", headers);
        if (const xmlNode* tbody = find_element(body->children, "tbody"))
            collect_rows(tbody, rows);
    }
    return plat::ValueMap{{QStringLiteral("headers"), headers}, {QStringLiteral("rows"), rows}};
}

/*
 * Turns table data into the HTML shown by an editable page, and reads that HTML back as headers
 * and rows or as plain text. HTML reported by the page is rebuilt from allow-lists before the base
 * class receives it. A menu request from the page builds items that carry the page's data;
 * choosing one comes back through klp_perform_table_action, which runs a function in the page and
 * reports a change once that succeeds. Deleting the table instead edits the text storage directly.
 * The class names written into the cells are the ones the reading code searches for, so both sides
 * must agree.
 */
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"

#include "Orvane/Core/Attachments/KLPAttachmentHooks.h"
#include "Orvane/Core/Attachments/KLPSimpleTableAttachmentWebView.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPLockDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/Text/XmlLibrary.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Menu.h"

#include <QRegularExpression>
#include <QSet>

#include <array>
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

// One recognised tag in a cell text: position and length are in UTF-16 units of that text, and
// kind is an index into kInlineTags.
struct Tag {
    qsizetype position;
    qsizetype length;
    std::size_t kind;
    bool opening;
    // Set by pair_tags on both halves of a matched pair; a tag left false is later output as
    // escaped text.
    bool kept = false;
};

// toHtmlEscaped leaves the apostrophe alone, so it is replaced afterwards. Doing it first would
// turn the ampersand of "&#39;" into "&amp;".
QString escaped(QStringView text) {
    return text.toString().toHtmlEscaped().replace(u'\'', QStringLiteral("&#39;"));
}

// The recognised tags of a cell text, in order.
std::vector<Tag> find_tags(const QString& text) {
    // Matching is exact and case-sensitive, so "<b>" or "<STRONG>" is not recognised. In
    // "a<strong>b</strong>" this finds an opening tag at 1 with length 8 and a closing one at 10
    // with length 9.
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
        // Skips the whole tag after a match, or just the "<" otherwise; without the 1 the search
        // would find the same "<" forever.
        i += matched ? matched : 1;
    }
    return tags;
}

// Keeps only the pairs that nest properly: a closing tag matches the
// innermost open tag of its kind, or stays text.
void pair_tags(std::vector<Tag>& tags) {
    // A stack of indexes of opening tags still waiting for their partner. For
    // "<strong><i>x</strong></i>" the "</strong>" meets "<i>" on top and stays text, then "</i>"
    // pairs with it; "<strong>" is never closed and stays text too. An unclosed inner tag
    // therefore also keeps the tags around it from pairing.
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

// These pieces are joined in order by populate_josn. The editor_table_header and editor_table_cell
// classes are what json_table looks for, so renaming one here without the other makes the cells
// unreadable.
const QString kTableStart = QStringLiteral("<table  class=\"editor_table\"><thead><tr>");
const QString kHeaderCell =
    QStringLiteral("<th><div class=\"editor_table_header\" contenteditable=\"true\">%1</div></th>");
const QString kHeadEnd = QStringLiteral("</tr></thead><tbody>");
const QString kRowCell = QStringLiteral("<td height=\"1px\" width=\"1px\"><div contenteditable=\"true\" "
                                        "class=\"editor_table_cell\">%1</div></td>");
const QString kTableEnd = QStringLiteral("</tbody></table>");

// MARK: Reading the HTML back

// libxml2's functions, open wherever a document was parsed.
const plat::xml::Functions& lib() {
    return *plat::xml::functions();
}

bool is_element(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && lib().compare(node->name, BAD_CAST name) == 0;
}

// The first element of that name at or below `node`, in document order.
const xmlNode* find_element(const xmlNode* node, const char* name) {
    // The loop also walks the following siblings of the start node, which is why callers pass
    // body->children to search a whole body. Each node's subtree is searched before its next
    // sibling.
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
    // The whole attribute is compared, so class="editor_table_cell x" does not match. The returned
    // string is a copy owned by the caller and must be freed.
    xmlChar* value = lib().get_prop(node, BAD_CAST "class");
    const bool same = value && lib().compare(value, BAD_CAST cls) == 0;
    lib().free(value);
    return same;
}

QString text_content(const xmlNode* node) {
    // Gives the text of the node and all its descendants with the markup gone: a cell holding
    // "<strong>a</strong>b" reads back as "ab".
    xmlChar* content = lib().node_content(node);
    const QString text = content ? QString::fromUtf8(reinterpret_cast<const char*>(content)) : QString();
    lib().free(content);
    // Turns a null string into an empty one, so an empty cell is still a string value.
    return text.isNull() ? QString("") : text;
}

// The texts of the descendants of `node` whose class is `cls`, in document order.
void collect_texts(const xmlNode* node, const char* cls, plat::ValueList& texts) {
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (has_class(child, cls))
            texts.append(text_content(child));
        // Descends even into a match, so a matching element nested inside another adds its text a
        // second time as its own entry.
        collect_texts(child, cls, texts);
    }
}

void collect_rows(const xmlNode* node, plat::ValueList& rows) {
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (is_element(child, "tr")) {
            // A row without any editor_table_cell still adds an empty list, which keeps the row
            // count equal to the number of "tr" elements.
            plat::ValueList cells;
            collect_texts(child, "editor_table_cell", cells);
            rows.append(plat::Value(cells));
        }
        collect_rows(child, rows);
    }
}

} // namespace

// Escapes a cell text while letting properly paired inline tags through. "1 < 2 <i>ok</i>" becomes
// "1 &lt; 2 <i>ok</i>": the lone "<" is no recognised tag, and the pair at 6 and 11 is copied from
// kInlineTags.
QString klp_table_cell_html(const QString& text) {
    std::vector<Tag> tags = find_tags(text);
    pair_tags(tags);
    QString html;
    // End of the text already written. Skipping a tag that is not kept leaves this unchanged, so
    // its characters fall into the next escaped stretch.
    qsizetype from = 0;
    for (const Tag& tag : tags) {
        if (!tag.kept)
            continue;
        html += escaped(QStringView(text).mid(from, tag.position - from));
        html += tag.opening ? kInlineTags[tag.kind].first : kInlineTags[tag.kind].second;
        from = tag.position + tag.length;
    }
    // The rest after the last kept tag, or the whole text if there was none.
    html += escaped(QStringView(text).mid(from));
    return html;
}

const QStringList& KLPSimpleTableViewTextAttachment::fonts_type() {
    static const QStringList types{QStringLiteral("Small"), QStringLiteral("Medium"),
                                   QStringLiteral("Large")};
    return types;
}

// The order matters: mac_simple_table_menu pairs these values with its own list of titles by
// index.
const QStringList& KLPSimpleTableViewTextAttachment::align_type() {
    static const QStringList types{QStringLiteral("Left"), QStringLiteral("Center"),
                                   QStringLiteral("Justify"), QStringLiteral("Right")};
    return types;
}

// Wraps plain strings in the same "headers" and "rows" structure that json_table returns, then
// lets populate_josn build the HTML, so both ways of creating a table share one writer.
std::shared_ptr<KLPSimpleTableViewTextAttachment>
KLPSimpleTableViewTextAttachment::with_cells(const QStringList& headers,
                                             const std::vector<QStringList>& rows) {
    plat::ValueList header_values;
    for (const QString& cell : headers)
        header_values << plat::Value(cell);
    plat::ValueList row_values;
    for (const QStringList& row : rows) {
        plat::ValueList cells;
        for (const QString& cell : row)
            cells << plat::Value(cell);
        row_values << plat::Value(cells);
    }
    auto attachment = std::make_shared<KLPSimpleTableViewTextAttachment>();
    attachment->populate_josn(
        {{QStringLiteral("headers"), header_values}, {QStringLiteral("rows"), row_values}});
    return attachment;
}

// Replaces the attachment's HTML with a table built from "headers", a list of texts, and "rows", a
// list of such lists. Rows are not padded or cut to the number of headers.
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

// Returns nullopt only when there is no document to read, either because libxml2 is unavailable or
// because parsing gave none. HTML that parses but has no table gives a map with two empty lists.
std::optional<plat::ValueMap> KLPSimpleTableViewTextAttachment::json_table() const {
    const QByteArray html = klp_attach_html().value_or(QString()).toUtf8();
    const plat::xml::Functions* xml = plat::xml::functions();
    // NONET keeps the parser off the network, and the other two options silence its messages about
    // malformed markup, from which libxml2 recovers. The "UTF-8" argument must match the toUtf8
    // above.
    plat::xml::Doc doc(
        xml ? xml->html_read_memory(html.constData(), int(html.size()), nullptr, "UTF-8",
                                    HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING)
            : nullptr);
    if (!doc) {
        KLPLogger::shared().WQMLogError("%s [Line %d] %@ cannot parse table html",
                                        {__func__, __LINE__, description()});
        return std::nullopt;
    }
    plat::ValueList headers;
    plat::ValueList rows;
    if (const xmlNode* body = find_element(xml->root_element(doc.get()), "body")) {
        // Headers are searched only in the first "thead" and rows only in the first "tbody", so a
        // "tr" in the head does not become a data row.
        if (const xmlNode* thead = find_element(body->children, "thead"))
            collect_texts(thead, "editor_table_header", headers);
        if (const xmlNode* tbody = find_element(body->children, "tbody"))
            collect_rows(tbody, rows);
    }
    return plat::ValueMap{{QStringLiteral("headers"), headers}, {QStringLiteral("rows"), rows}};
}

// Headers A and B over a row 1 and 2 give "A | B", a newline and "1 | 2". A table that cannot be
// parsed gives an empty string.
QString KLPSimpleTableViewTextAttachment::klp_plain_text() const {
    const plat::ValueMap json = json_table().value_or(plat::ValueMap{});
    QStringList lines;
    const auto add = [&lines](const plat::Value& cells) {
        QStringList texts;
        for (const plat::Value& cell : cells.to_array())
            texts << cell.to_string();
        // A header list or row without cells adds no line, whereas a row of empty cells still adds
        // its separators.
        if (!texts.isEmpty())
            lines << texts.join(QStringLiteral(" | "));
    };
    add(json.value(QStringLiteral("headers")));
    for (const plat::Value& row : json.value(QStringLiteral("rows")).to_array())
        add(row);
    return lines.join(u'\n');
}

// MARK: Sanitising table HTML

namespace {

// Elements in neither this set nor kDroppedElements lose their tags but keep their content, so an
// "a" around a word leaves just the word.
const QSet<QByteArray> kKeptElements{"table", "thead",  "tbody", "tfoot", "tr", "th", "td", "div",    "span",
                                     "p",     "strong", "b",     "i",     "em", "u",  "s",  "strike", "br"};
// Dropped with everything inside them.
const QSet<QByteArray> kDroppedElements{
    "script", "style", "iframe",   "frame",  "frameset", "object", "embed", "applet", "noscript", "template",
    "svg",    "math",  "textarea", "select", "title",    "head",   "link",  "meta",   "base"};
// Covers the classes json_table reads by; removing one here would make sanitised tables lose their
// headers or cells when read back.
const QSet<QString> kKeptClasses{QStringLiteral("editor_table"), QStringLiteral("editor_table_header"),
                                 QStringLiteral("editor_table_cell")};

QString attribute(const xmlNode* node, const char* name) {
    xmlChar* value = lib().get_prop(node, BAD_CAST name);
    const QString text = value ? QString::fromUtf8(reinterpret_cast<const char*>(value)) : QString();
    lib().free(value);
    return text;
}

// The style declarations the pages themselves write: alignment, font size,
// the highlight colour and hidden header rows.
QString kept_style(const QString& style) {
    // Each declaration must match a known property and a narrow value pattern. "font-size: 14px;
    // position: fixed; text-align: CENTER" becomes "font-size: 14px; text-align: CENTER": position
    // is not listed, and the value is checked in lower case but kept as written.
    static const QRegularExpression size(QStringLiteral("^\\d+(\\.\\d+)?px$"));
    static const QRegularExpression colour(
        QStringLiteral("^([a-zA-Z]+|#[0-9a-fA-F]{3,8}|rgba?\\([0-9.,%\\s]+\\))$"));
    QStringList kept;
    for (const QString& declaration : style.split(u';')) {
        const qsizetype colon = declaration.indexOf(u':');
        // Pieces without a colon, such as the empty one after a final semicolon, are skipped.
        if (colon < 0)
            continue;
        const QString property = declaration.left(colon).trimmed().toLower();
        const QString value = declaration.mid(colon + 1).trimmed();
        const QString lower = value.toLower();
        const bool ok = (property == QLatin1String("text-align") &&
                         QStringList{"left", "center", "justify", "right"}.contains(lower)) ||
                        (property == QLatin1String("font-size") && size.match(lower).hasMatch()) ||
                        (property == QLatin1String("background-color") && colour.match(value).hasMatch()) ||
                        (property == QLatin1String("display") && lower == QLatin1String("none"));
        if (ok)
            kept << property + QStringLiteral(": ") + value;
    }
    return kept.join(QStringLiteral("; "));
}

// Declared ahead because this and sanitise_node call each other.
void sanitise_children(const xmlNode* node, QString& out);

void sanitise_node(const xmlNode* node, QString& out) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        xmlChar* content = lib().node_content(node);
        // The parser has already decoded entities, so the text must be escaped again. Otherwise a
        // typed "&lt;script&gt;" would come out as a real tag.
        out += escaped(QString::fromUtf8(reinterpret_cast<const char*>(content)));
        lib().free(content);
        return;
    }
    // Comments, processing instructions and other node types produce no output.
    if (node->type != XML_ELEMENT_NODE)
        return;
    const QByteArray name = QByteArray(reinterpret_cast<const char*>(node->name)).toLower();
    if (kDroppedElements.contains(name))
        return;
    if (!kKeptElements.contains(name)) {
        // An unknown element is unwrapped, and its children still go through the same checks.
        sanitise_children(node, out);
        return;
    }
    // The tag is written anew and not copied: an attribute appears only if one of the checks below
    // adds it, so "onclick" or "id" disappears.
    out += u'<' + QString::fromLatin1(name);
    QStringList classes;
    for (const QString& cls : attribute(node, "class").split(u' ', Qt::SkipEmptyParts))
        if (kKeptClasses.contains(cls))
            classes << cls;
    if (!classes.isEmpty())
        out += QStringLiteral(" class=\"%1\"").arg(classes.join(u' '));
    if (attribute(node, "contenteditable") == QLatin1String("true"))
        out += QStringLiteral(" contenteditable=\"true\"");
    if (name == "td" || name == "th") {
        // Accepts digits alone or followed by "px" or "%": "120", "1px" and "50%" pass, "auto" and
        // "-5px" do not. The cell template's own height and width of 1px pass.
        static const QRegularExpression length(QStringLiteral("^\\d+(px|%)?$"));
        for (const char* size : {"height", "width"})
            if (const QString value = attribute(node, size); length.match(value).hasMatch())
                out += QStringLiteral(" %1=\"%2\"").arg(QLatin1String(size), value);
    }
    if (const QString style = kept_style(attribute(node, "style")); !style.isEmpty())
        out += QStringLiteral(" style=\"%1\"").arg(escaped(style));
    out += u'>';
    // "br" is a void element in HTML and takes neither content nor a closing tag.
    if (name == "br")
        return;
    sanitise_children(node, out);
    out += QStringLiteral("</") + QString::fromLatin1(name) + u'>';
}

void sanitise_children(const xmlNode* node, QString& out) {
    for (const xmlNode* child = node->children; child; child = child->next)
        sanitise_node(child, out);
}

} // namespace

// Parses the HTML into a tree and writes a new string from the nodes and attributes that are
// allowed. If the input is empty or no document can be made, the result is an empty string, never
// the unchecked input.
QString klp_sanitized_table_html(const QString& html) {
    if (html.isEmpty())
        return QString("");
    // The wrapper gives the parser a full document and a known "body" whose children are the
    // fragment; the wrapper itself is not written out.
    const QByteArray utf8 = QStringLiteral("<html><body>%1</body></html>").arg(html).toUtf8();
    const plat::xml::Functions* xml = plat::xml::functions();
    plat::xml::Doc doc(
        xml ? xml->html_read_memory(utf8.constData(), int(utf8.size()), nullptr, "UTF-8",
                                    HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING)
            : nullptr);
    if (!doc)
        return QString("");
    QString out;
    if (const xmlNode* body = find_element(xml->root_element(doc.get()), "body"))
        sanitise_children(body, out);
    return out;
}

// MARK: The table's pages

QString KLPSimpleTableViewTextAttachment::klp_html_file_to_load(KLPTextViewProtocol& text_view) const {
    return text_view.klp_dark_mode() ? QStringLiteral("simple_table_dark.html")
                                     : QStringLiteral("simple_table.html");
}

std::shared_ptr<KLPAttachmentWebView> KLPSimpleTableViewTextAttachment::klp_attach_webview_class() const {
    return std::make_shared<KLPSimpleTableAttachmentWebView>();
}

void KLPSimpleTableViewTextAttachment::klp_populate_view(KLPViewTextAttachmentView& view,
                                                         KLPTextViewProtocol& text_view) {
    KLPWebViewTextAttachment::klp_populate_view(view, text_view);
    // The base class call comes first, then the web view is given a plain pointer to this
    // attachment. It is what lets the web view answer table actions and find the caret position;
    // the pointer does not own the table.
    if (auto web_view =
            std::dynamic_pointer_cast<KLPSimpleTableAttachmentWebView>(klp_attach_webview(text_view)))
        web_view->setKlp_simple_table_attachment(this);
}

void KLPSimpleTableViewTextAttachment::klp_wk_change_html_dict(const plat::ValueMap& dict,
                                                               KLPAttachmentWebView& web_view) {
    // Only "html" is replaced, in a copy; the other entries reach the base class as the page sent
    // them.
    plat::ValueMap safe = dict;
    safe.insert(QStringLiteral("html"),
                klp_sanitized_table_html(dict.value(QStringLiteral("html")).to_string()));
    KLPWebViewTextAttachment::klp_wk_change_html_dict(safe, web_view);
}

void KLPSimpleTableViewTextAttachment::klp_wk_didReceiveScriptMessage(KLPAttachmentWebView& web_view,
                                                                      const plat::ValueMap& body) {
    // A message holding both keys is treated as a menu request only. An edited cell just tells the
    // text view that its text changed; the new HTML is not taken from this message.
    if (body.contains(QStringLiteral("doc_menu"))) {
        mac_simple_table_menu(web_view, body.value(QStringLiteral("doc_menu")).to_dictionary());
    } else if (body.contains(QStringLiteral("cell_edited"))) {
        if (KLPTextViewProtocol* text_view = web_view.klp_web_text_view())
            text_view->klp_didChangeText();
    }
    // "table_undo": the page keeps its own undo history.
}

namespace {

// An installed hook decides alone. Without one, the lock state comes from the document controller,
// and a missing text view, content controller or document, or one without the lock interface,
// counts as unlocked.
bool document_locked(KLPTextViewProtocol* text_view) {
    if (!text_view)
        return false;
    if (const auto query = KLPAttachmentHooks::document_locked_query())
        return query(*text_view);
    const auto content = text_view->content_controller();
    const auto document = content ? content->document_controller_proxy() : nullptr;
    const auto* lock = dynamic_cast<const KLPLockDocumentControllerProtocol*>(document.get());
    return lock && lock->doc_is_locked();
}

std::shared_ptr<KLPWebMenuItem> table_item(const QString& title, const QString& action,
                                           const plat::ValueMap& data,
                                           const std::shared_ptr<KLPAttachmentWebView>& web_view) {
    auto item = std::make_shared<KLPWebMenuItem>(KLPLocalizedString(title), action, QString());
    item->setRepresentedObject(data);
    item->setWeb_view(web_view);
    // The web view passes the item's action on to its table.
    item->setTarget(web_view);
    return item;
}

// Takes the map by value, so each submenu item gets its own copy and the shared menu data stays
// without "align" or "font".
plat::ValueMap with(plat::ValueMap data, const QString& key, const QString& value) {
    data.insert(key, value);
    return data;
}

} // namespace

// Returns null for a locked document. Otherwise the built menu is returned even if there is no
// current event, in which case it is not popped up. The data from the page goes unchanged into
// most items, so that the chosen action can hand it back to the page.
std::shared_ptr<plat::Menu>
KLPSimpleTableViewTextAttachment::mac_simple_table_menu(KLPAttachmentWebView& web_view,
                                                        const plat::ValueMap& data) {
    if (document_locked(web_view.klp_web_text_view()))
        return nullptr;
    const auto view = std::static_pointer_cast<KLPAttachmentWebView>(web_view.shared());
    auto menu = std::make_shared<plat::Menu>(QStringLiteral("cell"));
    menu->addItem(
        table_item(QStringLiteral("Toggle Headers"), QStringLiteral("toggle_headers:"), data, view));
    menu->addItem(plat::MenuItem::separatorItem());
    menu->addItem(table_item(QStringLiteral("Insert Column"), QStringLiteral("insert_column:"), data, view));
    menu->addItem(table_item(QStringLiteral("Delete Column"), QStringLiteral("delete_column:"), data, view));
    menu->addItem(plat::MenuItem::separatorItem());
    menu->addItem(table_item(QStringLiteral("Insert Row"), QStringLiteral("insert_row:"), data, view));
    menu->addItem(table_item(QStringLiteral("Delete Row"), QStringLiteral("delete_row:"), data, view));
    menu->addItem(plat::MenuItem::separatorItem());
    auto text = table_item(QStringLiteral("Text"), QString(), data, view);
    auto sub = std::make_shared<plat::Menu>(QStringLiteral("sub_cell"));
    const QStringList align_titles{QStringLiteral("Align Left"), QStringLiteral("Center"),
                                   QStringLiteral("Justify"), QStringLiteral("Align Right")};
    // Titles and values are matched by position: "Align Left" sends "Left" and "Align Right" sends
    // "Right". Only the title is localised; the value sent to the page stays fixed.
    for (int i = 0; i < align_titles.size(); ++i)
        sub->addItem(table_item(align_titles[i], QStringLiteral("toggle_align:"),
                                with(data, QStringLiteral("align"), align_type()[i]), view));
    sub->addItem(plat::MenuItem::separatorItem());
    for (const QString& font : fonts_type())
        sub->addItem(table_item(QStringLiteral("Font ") + font, QStringLiteral("toggle_font:"),
                                with(data, QStringLiteral("font"), font), view));
    text->setSubmenu(sub);
    menu->addItem(text);
    menu->addItem(plat::MenuItem::separatorItem());
    // Carries no page data, since delete_table works on the text storage and needs only the item's
    // web view.
    menu->addItem(table_item(QStringLiteral("Delete Table"), QStringLiteral("delete_table:"), {}, view));
    if (const plat::Event* event = plat::Application::shared().currentEvent())
        plat::Menu::popUpContextMenu(menu, *event, &web_view);
    return menu;
}

void KLPSimpleTableViewTextAttachment::current_editing_coordx(KLPAttachmentWebView& web_view,
                                                              std::function<void(const plat::Value&)> block) {
    web_view.klp_evaluateJavaScriptEncoded(
        QStringLiteral("get_current_editing_coord"), plat::Value(),
        [block = std::move(block)](const plat::Value& result, const std::optional<plat::Error>& error) {
            // An error is logged but does not stop the block, which is then still called with
            // whatever result came along.
            if (error)
                KLPLogger::shared().WQMLogError("%s [Line %d] %@", {__func__, __LINE__, error->description});
            if (block)
                block(result);
        });
}

// Runs a page function for a menu item and marks the attachment as changed only if it succeeds.
// Nothing happens if the web view has gone since the menu was opened.
void KLPSimpleTableViewTextAttachment::call_page(const KLPWebMenuItem& item, const QString& function,
                                                 const plat::Value& parameter) {
    const auto web_view = item.web_view();
    if (!web_view)
        return;
    // The answer may come after the view has been destroyed, so the callback holds it weakly and
    // does not prolong its life.
    std::weak_ptr<plat::View> alive = web_view;
    web_view->klp_evaluateJavaScriptEncoded(
        function, parameter,
        [this, alive, function](const plat::Value&, const std::optional<plat::Error>& error) {
            const auto view = std::static_pointer_cast<KLPAttachmentWebView>(alive.lock());
            // Checked before any member is used: if the view is gone or now has another delegate,
            // the answer no longer concerns this table and is dropped, error included.
            if (!view || view->klp_web_delegatex() != this)
                return;
            if (error)
                KLPLogger::shared().WQMLogError("%s [Line %d] %@: %@",
                                                {__func__, __LINE__, function, error->description});
            else
                klp_attachment_did_change();
        });
}

void KLPSimpleTableViewTextAttachment::toggle_headers(const KLPWebMenuItem& item) {
    // The only page action that sends no data; the ones below pass on what the item carries.
    call_page(item, QStringLiteral("toggle_headers"), plat::Value());
}
void KLPSimpleTableViewTextAttachment::insert_column(const KLPWebMenuItem& item) {
    call_page(item, QStringLiteral("insert_column"), item.data());
}
void KLPSimpleTableViewTextAttachment::delete_column(const KLPWebMenuItem& item) {
    call_page(item, QStringLiteral("delete_column"), item.data());
}
void KLPSimpleTableViewTextAttachment::insert_row(const KLPWebMenuItem& item) {
    call_page(item, QStringLiteral("insert_row"), item.data());
}
void KLPSimpleTableViewTextAttachment::delete_row(const KLPWebMenuItem& item) {
    call_page(item, QStringLiteral("delete_row"), item.data());
}
void KLPSimpleTableViewTextAttachment::toggle_align(const KLPWebMenuItem& item) {
    // The data here is the page's menu data plus the "align" value added for the submenu item;
    // toggle_font does the same with "font".
    call_page(item, QStringLiteral("toggle_align"), item.data());
}
void KLPSimpleTableViewTextAttachment::toggle_font(const KLPWebMenuItem& item) {
    call_page(item, QStringLiteral("toggle_font"), item.data());
}

// Finds the table by scanning the attachments of the whole text, so the answer is valid only until
// the text changes. With no storage or no match it is {0, 0}, and a length of 0 is how a caller
// can tell.
plat::Range KLPSimpleTableViewTextAttachment::klp_table_range(KLPTextViewProtocol& text_view) {
    const auto storage = text_view.klp_textStorage();
    if (!storage)
        return {0, 0};
    plat::Range found{0, 0};
    storage->enumerateAttribute(plat::AttributeKey::Attachment, {0, plat::Index(storage->string().size())}, 0,
                                [&](const plat::Value& value, plat::Range range, bool& stop) {
                                    // Compares identity, not content, so two tables with equal
                                    // cells are told apart.
                                    if (value.to_object().get() == static_cast<plat::Object*>(this)) {
                                        // The attachment stands on one character, hence length 1
                                        // whatever the length of the enumerated run.
                                        found = {range.location, 1};
                                        stop = true;
                                    }
                                });
    return found;
}

void KLPSimpleTableViewTextAttachment::delete_table(const KLPWebMenuItem& item) {
    const auto web_view = item.web_view();
    KLPTextViewProtocol* text_view = web_view ? web_view->klp_web_text_view() : nullptr;
    const auto storage = text_view ? text_view->klp_textStorage() : nullptr;
    // Without a live web view, its text view and a storage there is nothing to edit.
    if (!storage)
        return;
    const plat::Range range = klp_table_range(*text_view);
    // The undo step is recorded before the replacement because the range describes the text as it
    // still is, with the table in it. If no recorder is installed, the table is deleted all the
    // same.
    if (const auto recorder = KLPAttachmentHooks::undo_recorder())
        recorder->util_undo(*text_view, KLPLocalizedString(QStringLiteral("Delete Table")),
                            KLPActionType::none, plat::AttributedString(), range);
    // Held until the function returns, so it spans both the replacement and the view clean-up.
    const auto batch = plat::editing_batch(*storage);
    storage->replaceCharactersInRange(range, QString());
    klp_clean_view(text_view);
}

bool KLPSimpleTableViewTextAttachment::klp_perform_table_action(const QString& action,
                                                                const KLPWebMenuItem& item) {
    using Action = void (KLPSimpleTableViewTextAttachment::*)(const KLPWebMenuItem&);
    // Keys have no trailing colon, unlike the menu's "insert_row:", because the web view
    // normalises the name first. A new action must also be added to kTableActions there, or
    // respondsToAction will not claim it.
    static const QMap<QString, Action> actions{
        {QStringLiteral("toggle_headers"), &KLPSimpleTableViewTextAttachment::toggle_headers},
        {QStringLiteral("insert_column"), &KLPSimpleTableViewTextAttachment::insert_column},
        {QStringLiteral("delete_column"), &KLPSimpleTableViewTextAttachment::delete_column},
        {QStringLiteral("insert_row"), &KLPSimpleTableViewTextAttachment::insert_row},
        {QStringLiteral("delete_row"), &KLPSimpleTableViewTextAttachment::delete_row},
        {QStringLiteral("toggle_align"), &KLPSimpleTableViewTextAttachment::toggle_align},
        {QStringLiteral("toggle_font"), &KLPSimpleTableViewTextAttachment::toggle_font},
        {QStringLiteral("delete_table"), &KLPSimpleTableViewTextAttachment::delete_table},
    };
    const Action run = actions.value(action);
    // An unknown name yields a null member pointer; returning false lets the web view try its base
    // class.
    if (!run)
        return false;
    (this->*run)(item);
    return true;
}

// Word documents (Office Open XML, .docx) and OpenDocument text (.odt) into
// attributed text. Both are zip archives of XML parts: the parts are read
// from memory with the archive reader's limits (nothing touches the disk),
// parsed by libxml2 without network access, entity expansion or DTD loading,
// and walked once with a bounded depth. Pictures are parts of the same
// archive, found by exact name; nothing outside the archive is ever opened.

#include "Platform/Text/RichTextBuilder.h"

#include "Platform/Foundation/Zip.h"
#include "Platform/Text/ParagraphStyle.h"
#include "Platform/Text/XmlLibrary.h"

#include <QRegularExpression>

namespace plat {

// Its own namespace: the other readers' helpers share a unity build with
// these.
namespace word_reader {

namespace {

// How deep the walks go into nested elements; libxml2 itself stops at 256.
constexpr int MaxDepth = 200;
// Parts a document may name for its pictures that are read at most.
constexpr qsizetype MaxPictures = 256;
// Cells of one table, and spaces of one text:s, at most.
constexpr qsizetype MaxTableCells = 100000;
// A row keeps its first 256 cells and drops the rest, which also bounds how far shorter rows are
// padded.
constexpr qsizetype MaxColumns = 256;
constexpr int MaxRepeatedSpaces = 1000;

using XmlDoc = xml::Doc;

// Bytes that are empty, too long for libxml2's int length or not parsable give a null document.
// root_of() turns that into a null root, so an optional part such as the styles simply reads as
// empty.
XmlDoc parse_xml(const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<int>::max())
        return {};
    // Without libxml2 no part can be read, and the document is unreadable.
    const xml::Functions* lib = xml::functions();
    if (!lib)
        return {};
    // NOCDATA turns CDATA sections into ordinary text nodes. Entity substitution and DTD loading
    // are options of their own in libxml2, and leaving them out of this list is what keeps them
    // off.
    return XmlDoc(
        lib->read_memory(bytes.constData(), int(bytes.size()), nullptr, nullptr,
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA));
}

// A document that is not null proves that the library was opened, so xml::functions() needs no
// check here.
const xmlNode* root_of(const XmlDoc& doc) {
    return doc ? xml::functions()->root_element(doc.get()) : nullptr;
}

// A namespace, by the addresses that name it (the strict form of Office Open
// XML names its namespaces otherwise).
struct Ns {
    const char* first;
    const char* second = nullptr;
    // Compares the full address, not the prefix: a document may bind any prefix to it, so "w:p"
    // and "x:p" match alike when both prefixes stand for the same namespace. An element without a
    // namespace does not match.
    bool has(const xmlNs* ns) const {
        if (!ns || !ns->href)
            return false;
        const char* href = reinterpret_cast<const char*>(ns->href);
        return std::strcmp(href, first) == 0 || (second && std::strcmp(href, second) == 0);
    }
};

const Ns W{"http://schemas.openxmlformats.org/wordprocessingml/2006/main",
           "http://purl.oclc.org/ooxml/wordprocessingml/main"};
const Ns R{"http://schemas.openxmlformats.org/officeDocument/2006/relationships",
           "http://purl.oclc.org/ooxml/officeDocument/relationships"};
const Ns A{"http://schemas.openxmlformats.org/drawingml/2006/main",
           "http://purl.oclc.org/ooxml/drawingml/main"};
// This one has a single address, so `second` stays null and has() makes one comparison.
const Ns V{"urn:schemas-microsoft-com:vml"};
const Ns MC{"http://schemas.openxmlformats.org/markup-compatibility/2006"};
const Ns PackageRels{"http://schemas.openxmlformats.org/package/2006/relationships"};
const Ns Office{"urn:oasis:names:tc:opendocument:xmlns:office:1.0"};
const Ns Text{"urn:oasis:names:tc:opendocument:xmlns:text:1.0"};
const Ns Table{"urn:oasis:names:tc:opendocument:xmlns:table:1.0"};
const Ns Draw{"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"};
const Ns Style{"urn:oasis:names:tc:opendocument:xmlns:style:1.0"};
const Ns Fo{"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"};
const Ns XLink{"http://www.w3.org/1999/xlink"};

// Accepts null. The node type is tested first, because text nodes and other kinds have no element
// name or namespace to compare.
bool is(const xmlNode* node, const Ns& ns, const char* name) {
    return node && node->type == XML_ELEMENT_NODE && ns.has(node->ns) &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// The first direct child that matches; deeper descendants are not searched. A null node gives
// null, so lookups can be nested, as in child(child(root, ...), ...), with one test at the end.
const xmlNode* child(const xmlNode* node, const Ns& ns, const char* name) {
    if (!node)
        return nullptr;
    for (const xmlNode* c = node->children; c; c = c->next)
        if (is(c, ns, name))
            return c;
    return nullptr;
}

// The value of the attribute `name` in `ns` (or without a namespace when
// `ns` is null); none when absent.
std::optional<QString> attribute(const xmlNode* node, const Ns* ns, const char* name) {
    if (!node)
        return std::nullopt;
    for (const xmlAttr* a = node->properties; a; a = a->next) {
        if (std::strcmp(reinterpret_cast<const char*>(a->name), name) != 0)
            continue;
        // With `ns` null the attribute must have no namespace at all; one of the same name in some
        // namespace is passed over.
        if (ns ? !ns->has(a->ns) : a->ns != nullptr)
            continue;
        const xml::Functions& lib = *xml::functions(); // open: a document was parsed
        // libxml2 allocates the joined value, so it has to go back through the library's own free
        // after the copy into a QString. A null value still returns a string, which keeps an
        // attribute that is present but empty apart from an absent one.
        xmlChar* value = lib.node_list_string(node->doc, a->children, 1);
        QString text = value ? QString::fromUtf8(reinterpret_cast<const char*>(value)) : QString();
        lib.free(value);
        return text;
    }
    return std::nullopt;
}

// Absent and empty look the same here. Callers that must tell them apart, such as those reading
// font-weight or continue-list, use attribute() instead.
QString attr(const xmlNode* node, const Ns& ns, const char* name) {
    return attribute(node, &ns, name).value_or(QString());
}

// Joins the text directly inside the node and leaves out text inside child elements. Null gives an
// empty string.
QString text_of(const xmlNode* node) {
    QString out;
    for (const xmlNode* c = node ? node->children : nullptr; c; c = c->next)
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)
            out += QString::fromUtf8(reinterpret_cast<const char*>(c->content));
    return out;
}

// A toggle property ("<w:b/>", "<w:b w:val="false"/>"): none when absent.
std::optional<bool> toggle(const xmlNode* properties, const char* name) {
    const xmlNode* p = child(properties, W, name);
    if (!p)
        return std::nullopt;
    const QString value = attr(p, W, "val").toLower();
    // An element without a val attribute yields an empty string and so counts as on. An unknown
    // value counts as on too; the four listed ones turn the property off in either case of
    // letters.
    return !(value == u"0" || value == u"false" || value == u"off" || value == u"none");
}

// Font size factors of the heading levels, as the HTML reader gives them.
double heading_factor(int level) {
    // The clamp keeps the index inside the table for any level. With a base size of 12, level 2
    // gives 12 * 1.5 = 18.
    static const double factors[] = {2.0, 1.5, 1.17, 1.0, 0.83, 0.67};
    return factors[std::clamp(level, 1, 6) - 1];
}

ZipReadLimits limits_for(const RichTextReadOptions& options) {
    ZipReadLimits limits;
    limits.max_entry_bytes = options.max_bytes;
    // One entry may reach max_bytes, and the entries together twice that. The same limits go to
    // each unzip_entries call of a read.
    limits.max_total_bytes = 2 * options.max_bytes;
    limits.max_entries = 20000;
    return limits;
}

Error not_readable(const QString& why) {
    return Error(RichTextErrorDomain, int(RichTextError::NotReadable), why);
}

// Keeps "too large" as an error of its own so that a caller can tell it apart; other archive
// errors become NotReadable.
Error from_zip(const Error& error) {
    if (error.code == int(ZipError::TooLarge))
        return Error(RichTextErrorDomain, int(RichTextError::TooLarge),
                     QStringLiteral("The document is too large."));
    return not_readable(QStringLiteral("The document cannot be read."));
}

// "a/b/../c" as "a/c"; a path that climbs out of the archive is none.
std::optional<QString> normalised(const QString& path) {
    // Works on whole segments, so "..a" is an ordinary name. Empty segments are skipped, which
    // drops a leading slash: "/word/./x.xml" becomes "word/x.xml". A path with nothing left, such
    // as "" or "a/..", gives none.
    QStringList out;
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u".")
            continue;
        if (part == u"..") {
            // With no segment left to remove, ".." would leave the archive, so the whole path is
            // refused instead of being cut at the root.
            if (out.isEmpty())
                return std::nullopt;
            out.removeLast();
            continue;
        }
        out << part;
    }
    if (out.isEmpty())
        return std::nullopt;
    return out.join(u'/');
}

// MARK: Office Open XML

struct Relationship {
    QString type;
    // The address as written when external. Otherwise a normalised archive path, which is the key
    // under which the part's bytes are looked up; it is empty when the path climbs out of the
    // archive.
    QString target;
    bool external = false;
};

// The relationships of a part whose folder is `folder`: internal targets as
// archive paths.
QHash<QString, Relationship> relationships(const QByteArray& xml, const QString& folder) {
    QHash<QString, Relationship> out;
    const XmlDoc doc = parse_xml(xml);
    // An unreadable part has no root, so the loop does not run and the result is empty.
    for (const xmlNode* r = root_of(doc) ? root_of(doc)->children : nullptr; r; r = r->next) {
        if (!is(r, PackageRels, "Relationship"))
            continue;
        Relationship rel;
        rel.type = attribute(r, nullptr, "Type").value_or(QString());
        rel.external = attribute(r, nullptr, "TargetMode").value_or(QString()) == u"External";
        const QString target = attribute(r, nullptr, "Target").value_or(QString());
        if (rel.external) {
            rel.target = target;
        } else {
            // A target with a leading slash counts from the archive's root, others from `folder`:
            // in "word", "media/image1.png" becomes "word/media/image1.png". Percent-decoding
            // comes before normalised(), so an encoded ".." is resolved or refused like a plain
            // one.
            const QString path = target.startsWith(u'/') ? target : folder + u'/' + target;
            rel.target = normalised(QUrl::fromPercentEncoding(path.toUtf8())).value_or(QString());
        }
        // Stops a long list from growing the table without end. When an Id occurs twice, the later
        // entry replaces the earlier.
        if (out.size() < 100000)
            out.insert(attribute(r, nullptr, "Id").value_or(QString()), rel);
    }
    return out;
}

// What one style says for itself. Empty strings, -1 and unset optionals mean that it says nothing,
// which leaves the matter to the style named by based_on; for_style_chain() walks those links.
struct WordStyle {
    QString name;
    QString based_on;
    int outline = -1; // 0 to 8; -1 unset
    QString num_id;
    int ilvl = -1;
    std::optional<bool> bold;
    std::optional<bool> italic;
};

// One level of a list definition. A default-made one has an empty format, which marker() shows as
// a bullet.
struct WordLevel {
    QString format; // "decimal", "bullet", ...
    int start = 1;
};

// A list is looked up by numId. Its own definition of a level comes first, then the level of the
// abstract list it points to, and a start override replaces the start of whichever was found;
// marker() applies this order.
struct WordNumbering {
    QHash<QString, QHash<int, WordLevel>> abstract;  // abstractNumId → levels
    QHash<QString, QString> num_to_abstract;         // numId → abstractNumId
    QHash<QString, QHash<int, int>> start_overrides; // numId → level → start
    QHash<QString, QHash<int, WordLevel>> levels;    // numId → level → its own definition
};

WordLevel word_level(const xmlNode* l) {
    WordLevel level;
    level.format = attr(child(l, W, "numFmt"), W, "val");
    // Text that is not a number converts to 0, and the clamp keeps out negative and very large
    // starts, so that counting up from here cannot overflow.
    if (const xmlNode* start = child(l, W, "start"))
        level.start = std::clamp(attr(start, W, "val").toInt(), 0, 1000000);
    return level;
}

// Walks the document's body once, in order, and feeds the builder. Body elements lead to
// paragraph() or table(), and a paragraph's content to inline_content(), run() and picture(). List
// counters and field state live in members because they carry over from one paragraph or run to
// the next. The constructor arguments are kept by reference and must outlive the reader.
class DocxReader {
public:
    DocxReader(RichTextBuilder& builder, const QHash<QString, Relationship>& rels,
               const QHash<QString, WordStyle>& styles, const WordNumbering& numbering,
               const QMap<QString, QByteArray>& media)
        : m_builder(builder), m_rels(rels), m_styles(styles), m_numbering(numbering), m_media(media) {}

    // Accepts null, which covers a content control without content. Wrapper elements are entered
    // as if their children stood here, while elements not named below, such as section properties,
    // are skipped. Content nested beyond MaxDepth is dropped without an error.
    void body(const xmlNode* node, int depth) {
        if (depth > MaxDepth)
            return;
        for (const xmlNode* c = node ? node->children : nullptr; c; c = c->next) {
            if (is(c, W, "p"))
                paragraph(c, depth + 1);
            else if (is(c, W, "tbl"))
                table(c, depth + 1);
            else if (is(c, W, "sdt"))
                body(child(c, W, "sdtContent"), depth + 1);
            else if (is(c, W, "customXml") || is(c, W, "ins") || is(c, W, "smartTag"))
                body(c, depth + 1);
        }
    }

private:
    // The style and the styles it is based on, nearest first.
    template <class Visit> void for_style_chain(const QString& id, Visit visit) const {
        // `visit` returns true to stop. The cap of 16 styles ends the walk when styles are based
        // on each other in a circle, and an id without a style ends it early.
        QString at = id;
        for (int i = 0; i < 16 && !at.isEmpty(); ++i) {
            const auto found = m_styles.constFind(at);
            if (found == m_styles.constEnd())
                return;
            if (visit(*found))
                return;
            at = found->based_on;
        }
    }

    // Returns 1 to 6, or 0 for body text. The paragraph's own outline level decides first, then
    // the nearest style that is named "heading N" or has an outline level, then the style id.
    // Outline levels count from 0: a value of 0 is heading 1, and a value of 9 in the paragraph
    // gives 0 without asking its style.
    int heading_level(const xmlNode* pPr, const QString& style_id) const {
        int outline = -1;
        if (const xmlNode* o = child(pPr, W, "outlineLvl"))
            outline = attr(o, W, "val").toInt();
        if (outline < 0) {
            for_style_chain(style_id, [&](const WordStyle& s) {
                static const QRegularExpression heading(QStringLiteral(R"(^heading\s*([1-9])$)"),
                                                        QRegularExpression::CaseInsensitiveOption);
                // The name is tested before the outline level of the same style. "Heading 3" gives
                // outline 2, which is returned as level 3.
                if (const auto m = heading.match(s.name); m.hasMatch()) {
                    outline = m.captured(1).toInt() - 1;
                    return true;
                }
                if (s.outline >= 0) {
                    outline = s.outline;
                    return true;
                }
                return false;
            });
        }
        if (outline < 0) {
            // Reached when neither paragraph nor styles gave a level, for example when the
            // document has no styles part: the id "Heading2" still makes a level 2 heading.
            static const QRegularExpression heading_id(QStringLiteral(R"(^Heading([1-9])$)"));
            if (const auto m = heading_id.match(style_id); m.hasMatch())
                outline = m.captured(1).toInt() - 1;
        }
        // Outline levels 6 to 8 are valid in Word, but there are six heading sizes, so "heading 7"
        // to "heading 9" read as body text.
        return outline >= 0 && outline <= 5 ? outline + 1 : 0;
    }

    // The list an item belongs to: numId and level, from the paragraph or
    // its style; none for a paragraph of no list.
    std::optional<std::pair<QString, int>> list_of(const xmlNode* pPr, const QString& style_id) const {
        QString num_id;
        int ilvl = -1;
        if (const xmlNode* numPr = child(pPr, W, "numPr")) {
            num_id = attr(child(numPr, W, "numId"), W, "val");
            if (const xmlNode* l = child(numPr, W, "ilvl"))
                ilvl = attr(l, W, "val").toInt();
        }
        // The style chain is asked when the paragraph names no list itself. A level the paragraph
        // does give is kept, so a paragraph can take its list from the style and its depth from
        // its own properties.
        if (num_id.isEmpty())
            for_style_chain(style_id, [&](const WordStyle& s) {
                if (s.num_id.isEmpty())
                    return false;
                num_id = s.num_id;
                if (ilvl < 0)
                    ilvl = s.ilvl;
                return true;
            });
        // numId 0 takes a paragraph out of the list its style puts it in.
        if (num_id.isEmpty() || num_id == u"0")
            return std::nullopt;
        // A level that was not given is still -1 and becomes 0, the outermost. The upper end of 8
        // matches the levels word_numbering() stores.
        return std::make_pair(num_id, std::clamp(ilvl, 0, 8));
    }

    // The marker of the next item of list `num_id` at `level`.
    QString marker(const QString& num_id, int level, QString* format) {
        // Advances the list's counter and returns the marker's text; `format` receives the
        // matching TextList format. Each call counts one item, so it must be called once per item
        // and in document order.
        const QString abstract = m_numbering.num_to_abstract.value(num_id);
        const WordLevel def = m_numbering.levels.value(num_id).value(
            level, m_numbering.abstract.value(abstract).value(level, WordLevel{}));
        // Counters are kept per list for the whole document, so a list goes on after ordinary
        // paragraphs. With starts of 1, items at levels 0, 1, 1, 0, 1 count 1, 1, 2, 2, 1: the
        // second item at level 0 cuts the vector to one entry, and the level below begins again.
        std::vector<int>& counters = m_counters[num_id];
        if (counters.size() < std::size_t(level) + 1)
            counters.resize(std::size_t(level) + 1, 0);
        // An item ends the counting of the levels below it.
        counters.resize(std::size_t(level) + 1);
        int& n = counters[std::size_t(level)];
        // An override for this list and level comes before the start in the level's definition.
        // With an override of 5 the first item counts 5 and the next 6.
        const int start = m_numbering.start_overrides.value(num_id).value(level, def.start);
        n = n == 0 ? start : n + 1;
        // The counter has moved on already, so bullets are counted too, though their number is not
        // shown.
        if (def.format == u"bullet" || def.format.isEmpty()) {
            *format = QStringLiteral("{disc}");
            return QStringLiteral("\u2022");
        }
        if (def.format == u"none") {
            *format = QStringLiteral("{none}");
            return QString();
        }
        *format = QStringLiteral("{decimal}");
        // Numbered formats other than "none", Roman numerals and letters included, are written as
        // decimal numbers: the fourth item reads "4.".
        return QString::number(n) + u'.';
    }

    // Settles the paragraph's style first, then its lists, header level and quote, and then writes
    // the content. The marker has to be appended before inline_content(), since it stands in the
    // text itself.
    void paragraph(const xmlNode* p, int depth) {
        const xmlNode* pPr = child(p, W, "pPr");
        const QString style_id = attr(child(pPr, W, "pStyle"), W, "val");
        RichTextStyle style;
        for_style_chain(style_id, [&](const WordStyle& s) {
            if (s.bold && !style.bold)
                style.bold = *s.bold;
            if (s.italic && !style.italic)
                style.italic = *s.italic;
            return false;
        });
        const int heading = heading_level(pPr, style_id);
        // Heading looks are laid over what the styles gave: bold, and a size taken from the
        // builder's base size rather than from the document.
        if (heading > 0) {
            style.bold = true;
            style.size = m_builder.baseSize() * heading_factor(heading);
        }
        m_builder.endParagraph(style);
        bool quote = false;
        // Headings get neither a quote nor a marker, and a heading in a numbered list does not
        // advance that list's counter.
        if (heading == 0) {
            // The style id is tested as well as the names along the chain, so a quote is found
            // even when the styles part does not define the style.
            quote = rich_text_quote_style(style_id);
            for_style_chain(style_id, [&](const WordStyle& s) {
                quote = quote || rich_text_quote_style(s.name);
                return quote;
            });
            // Being in a list outranks a quote style: the paragraph is then an item and not a
            // quote.
            if (const auto list = list_of(pPr, style_id)) {
                quote = false;
                QString format;
                const QString mark = marker(list->first, list->second, &format);
                // The depth is told by the number of lists: an item at level 2 gets three entries,
                // all with the item's own format.
                m_builder.setParagraphLists(
                    std::vector<TextList>(std::size_t(list->second) + 1, TextList{format}));
                RichTextStyle plain = style;
                plain.link.reset();
                // The marker becomes part of the text, between two tabs, as in "\t3.\t". For the
                // format "none" the marker is empty and the two tabs remain.
                m_builder.append(u'\t' + mark + u'\t', plain);
            }
        }
        m_builder.setParagraphHeaderLevel(heading);
        m_builder.setQuote(quote);
        inline_content(p, style, depth);
        // The quote and list settings are still in force when the paragraph is closed, and they
        // are reset after that so the next block starts without them.
        m_builder.endParagraph(style);
        m_builder.setQuote(false);
        m_builder.setParagraphLists({});
        // A link whose field has not ended does not go on into the next paragraph. The field state
        // stays, so text after an unfinished instruction is still held back there.
        m_field_link.reset();
    }

    void apply_run_properties(const xmlNode* rPr, RichTextStyle& style) const {
        if (!rPr)
            return;
        for_style_chain(attr(child(rPr, W, "rStyle"), W, "val"), [&](const WordStyle& s) {
            if (s.bold)
                style.bold = *s.bold;
            if (s.italic)
                style.italic = *s.italic;
            return false;
        });
        // A direct property is applied after the character style and so outranks it. One that is
        // absent leaves `style` alone: a run keeps its paragraph's bold unless "b" is present with
        // an off value.
        if (const auto b = toggle(rPr, "b"))
            style.bold = *b;
        if (const auto i = toggle(rPr, "i"))
            style.italic = *i;
        if (const auto s = toggle(rPr, "strike"))
            style.strike = *s;
        // Double strike can switch the strike on but not off, so "dstrike" with an off value
        // leaves a plain "strike" in force.
        if (const auto s = toggle(rPr, "dstrike"); s && *s)
            style.strike = true;
        if (const xmlNode* u = child(rPr, W, "u")) {
            const QString value = attr(u, W, "val");
            // Any kind of underline other than none, such as "double" or "wave", becomes the one
            // underline the style knows.
            style.underline = value != u"none" && value != u"0";
        }
    }

    // Runs, links, fields and the elements that only wrap them.
    void inline_content(const xmlNode* node, const RichTextStyle& style, int depth) {
        if (depth > MaxDepth)
            return;
        for (const xmlNode* c = node->children; c; c = c->next) {
            if (is(c, W, "r")) {
                run(c, style, depth + 1);
            } else if (is(c, W, "hyperlink")) {
                RichTextStyle linked = style;
                // A link needs an external relationship. A hyperlink to a place inside the
                // document has none, and its text is kept without a link of its own, as it is when
                // linkFor() gives nothing.
                const auto rel = m_rels.constFind(attr(c, R, "id"));
                if (rel != m_rels.constEnd() && rel->external)
                    if (auto link = RichTextBuilder::linkFor(rel->target))
                        linked.link = link;
                inline_content(c, linked, depth + 1);
            } else if (is(c, W, "fldSimple")) {
                // The short form of a field holds its instruction in an attribute and its result
                // as children, so it needs none of the state that run() keeps for the long form.
                RichTextStyle linked = style;
                if (auto link = field_link(attr(c, W, "instr")))
                    linked.link = link;
                inline_content(c, linked, depth + 1);
            } else if (is(c, W, "ins") || is(c, W, "smartTag") || is(c, W, "customXml") ||
                       is(c, W, "sdtContent") || is(c, W, "moveTo")) {
                // Inserted and moved-in text reads as ordinary text. Deleted and moved-away text
                // sits in elements that match no branch here, so it is left out.
                inline_content(c, style, depth + 1);
            } else if (is(c, W, "sdt")) {
                // A content control's properties are skipped on the way down; its sdtContent child
                // is then entered by the branch above.
                inline_content(c, style, depth + 1);
            }
        }
    }

    static std::optional<QUrl> field_link(const QString& instruction) {
        // The instruction must begin with HYPERLINK followed by a quoted target; switches after it
        // are ignored. For HYPERLINK "a.html" \o "tip" the capture is a.html. Other fields, such
        // as PAGE, give no link, and their result stays plain text.
        static const QRegularExpression hyperlink(QStringLiteral(R"(^\s*HYPERLINK\s+"([^"]*)\")"));
        const QRegularExpressionMatch m = hyperlink.match(instruction);
        return m.hasMatch() ? RichTextBuilder::linkFor(m.captured(1)) : std::nullopt;
    }

    // `style` is a copy, so what the run's properties or a field do to it ends with the run. What
    // must reach later runs goes through m_field_state, m_instruction and m_field_link.
    void run(const xmlNode* r, RichTextStyle style, int depth) {
        apply_run_properties(child(r, W, "rPr"), style);
        // A field usually spreads over several runs, so a link found in an earlier one is taken up
        // here. It replaces the link of an enclosing hyperlink.
        if (m_field_link)
            style.link = m_field_link;
        for (const xmlNode* c = r->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE)
                continue;
            if (is(c, W, "t")) {
                // Between a field's "begin" and "separate" stands its instruction, which must not
                // show as text. Line feeds inside a text element are mere white space and become
                // spaces, since a "\n" in the output would break the line.
                if (m_field_state != Field::Instruction)
                    m_builder.append(text_of(c).replace(u'\n', u' '), style);
            } else if (is(c, W, "tab")) {
                m_builder.append(QStringLiteral("\t"), style);
            } else if (is(c, W, "br") || is(c, W, "cr")) {
                // Page and column breaks add nothing to the text. A break with no type, or of
                // another type, is a line break inside the paragraph.
                if (attr(c, W, "type") != u"page" && attr(c, W, "type") != u"column")
                    m_builder.append(QStringLiteral("\n"), style);
            } else if (is(c, W, "noBreakHyphen")) {
                m_builder.append(QStringLiteral("-"), style);
            } else if (is(c, W, "instrText")) {
                // Word may split one instruction over several elements, so the pieces are joined
                // until "separate". The size is tested before a piece is added, which means the
                // last piece can carry it past 4096 characters.
                if (m_field_state == Field::Instruction && m_instruction.size() < 4096)
                    m_instruction += text_of(c);
            } else if (is(c, W, "fldChar")) {
                const QString kind = attr(c, W, "fldCharType");
                // The long form of a field runs: begin, instruction pieces, separate, result runs,
                // end. The result is what the reader shows, and the link is worked out at
                // "separate", once the instruction is complete.
                if (kind == u"begin") {
                    m_field_state = Field::Instruction;
                    m_instruction.clear();
                } else if (kind == u"separate") {
                    m_field_state = Field::Result;
                    m_field_link = field_link(m_instruction);
                    // This run's style was made before the link was known, so it is set here as
                    // well for text that follows in the same run.
                    if (m_field_link)
                        style.link = m_field_link;
                } else if (kind == u"end") {
                    m_field_state = Field::None;
                    m_field_link.reset();
                    style.link.reset();
                    apply_run_properties(child(r, W, "rPr"), style);
                }
            } else if (is(c, W, "drawing") || is(c, W, "pict") || is(c, MC, "AlternateContent") ||
                       is(c, W, "object")) {
                picture(c, style, depth + 1);
            }
        }
    }

    // The first picture an element holds: a DrawingML blip, else a VML
    // image; of alternate content the first choice that holds one.
    void picture(const xmlNode* node, const RichTextStyle& style, int depth) {
        // Without a way to make pictures the search is skipped, and the picture leaves nothing in
        // the text.
        if (!m_builder.makesPictures())
            return;
        QString id;
        find_picture(node, &id, depth);
        const auto rel = m_rels.constFind(id);
        // An external picture would have to be fetched from outside the archive, so it is left
        // out, as is one whose id has no relationship.
        if (id.isEmpty() || rel == m_rels.constEnd() || rel->external)
            return;
        const QByteArray data = m_media.value(rel->target);
        // The bytes are missing when the archive lacks the part, or when docx() did not ask for it
        // because the picture limit was reached.
        if (data.isEmpty())
            return;
        RichTextPicture picture;
        picture.data = data;
        m_builder.appendPicture(picture, style);
    }

    // Searches depth first in document order and stops at the first id found; a choice of
    // alternate content that yields one therefore keeps its fallback from being searched. A blip
    // that has no embedded part leaves `id` empty, and the search goes on.
    static void find_picture(const xmlNode* node, QString* id, int depth) {
        if (depth > MaxDepth || !id->isEmpty())
            return;
        for (const xmlNode* c = node->children; c && id->isEmpty(); c = c->next) {
            if (is(c, A, "blip")) {
                *id = attr(c, R, "embed");
            } else if (is(c, V, "imagedata")) {
                *id = attr(c, R, "id");
            } else if (is(c, W, "txbxContent")) {
                continue; // a text box's own text and pictures are not the run's
            } else if (c->type == XML_ELEMENT_NODE) {
                find_picture(c, id, depth + 1);
            }
        }
    }

    // A cell's text: its paragraphs (and those of tables inside it) joined
    // by spaces.
    static void cell_text(const xmlNode* node, QString& out, int depth) {
        // Gives plain text: character formatting, links and pictures inside a cell are not carried
        // over.
        if (depth > MaxDepth)
            return;
        for (const xmlNode* c = node->children; c; c = c->next) {
            if (is(c, W, "t")) {
                out += text_of(c);
            } else if (is(c, W, "tab") || is(c, W, "br") || is(c, W, "p")) {
                // The space comes after a paragraph's text: two paragraphs "a" and "b" give "a b
                // ", and table() trims and collapses the white space afterwards.
                if (is(c, W, "p"))
                    cell_text(c, out, depth + 1);
                out += u' ';
            } else if (is(c, W, "instrText") || is(c, W, "delText") || is(c, W, "txbxContent")) {
                // Field instructions and deleted text are not shown in the document, and a text
                // box is not part of the cell's running text.
                continue;
            } else if (c->type == XML_ELEMENT_NODE) {
                cell_text(c, out, depth + 1);
            }
        }
    }

    void table(const xmlNode* tbl, int depth) {
        RichTextTable table;
        qsizetype cells = 0;
        for (const xmlNode* tr = tbl->children; tr; tr = tr->next) {
            if (!is(tr, W, "tr"))
                continue;
            QStringList row;
            for (const xmlNode* tc = tr->children; tc; tc = tc->next) {
                if (!is(tc, W, "tc") || row.size() >= MaxColumns)
                    continue;
                QString text;
                cell_text(tc, text, depth + 1);
                row << text.simplified();
            }
            // The count goes up even for a row that is dropped. Once a row takes it past the
            // limit, as 99,990 + 20 does, the later rows are dropped too, so the table ends there
            // without a gap in its middle.
            if (row.isEmpty() || (cells += row.size()) > MaxTableCells)
                continue;
            const bool header = toggle(child(tr, W, "trPr"), "tblHeader").value_or(false);
            // The first row that is kept can become the header. A later row marked as a header,
            // for instance the second of two, is stored as an ordinary row.
            if (header && table.headers.isEmpty() && table.rows.empty())
                table.headers = row;
            else
                table.rows.push_back(row);
        }
        // Makes the table rectangular: with headers of 2 cells and rows of 3 and 1, all are filled
        // with empty strings to 3. Empty headers mean that the table has none, so they are not
        // padded.
        qsizetype width = table.headers.size();
        for (const QStringList& row : table.rows)
            width = std::max(width, row.size());
        if (!table.headers.isEmpty())
            while (table.headers.size() < width)
                table.headers << QString();
        for (QStringList& row : table.rows)
            while (row.size() < width)
                row << QString();
        m_builder.appendTable(table, RichTextStyle{});
    }

    // Where the reader stands in a field of the long form: outside, between "begin" and
    // "separate", or between "separate" and "end".
    enum class Field { None, Instruction, Result };

    RichTextBuilder& m_builder;
    const QHash<QString, Relationship>& m_rels;
    const QHash<QString, WordStyle>& m_styles;
    const WordNumbering& m_numbering;
    const QMap<QString, QByteArray>& m_media;
    // numId → the last number given at each level, with level 0 first. The vector's length is the
    // level of the list's latest item plus one.
    QHash<QString, std::vector<int>> m_counters;
    Field m_field_state = Field::None;
    QString m_instruction;
    std::optional<QUrl> m_field_link;
};

QHash<QString, WordStyle> word_styles(const QByteArray& xml) {
    QHash<QString, WordStyle> out;
    const XmlDoc doc = parse_xml(xml);
    for (const xmlNode* s = root_of(doc) ? root_of(doc)->children : nullptr; s; s = s->next) {
        // Styles past the first 10,000 are ignored; paragraphs that use them find no entry and are
        // read as unstyled.
        if (!is(s, W, "style") || out.size() >= 10000)
            continue;
        // Styles of different kinds share one table, since paragraphs and runs both look them up
        // by styleId.
        WordStyle style;
        style.name = attr(child(s, W, "name"), W, "val");
        style.based_on = attr(child(s, W, "basedOn"), W, "val");
        const xmlNode* pPr = child(s, W, "pPr");
        if (const xmlNode* o = child(pPr, W, "outlineLvl"))
            style.outline = attr(o, W, "val").toInt();
        if (const xmlNode* numPr = child(pPr, W, "numPr")) {
            style.num_id = attr(child(numPr, W, "numId"), W, "val");
            if (const xmlNode* l = child(numPr, W, "ilvl"))
                style.ilvl = attr(l, W, "val").toInt();
        }
        const xmlNode* rPr = child(s, W, "rPr");
        // Kept as optionals, because "not bold" and "says nothing about bold" differ when styles
        // are based on one another.
        style.bold = toggle(rPr, "b");
        style.italic = toggle(rPr, "i");
        out.insert(attr(s, W, "styleId"), style);
    }
    return out;
}

WordNumbering word_numbering(const QByteArray& xml) {
    WordNumbering out;
    const XmlDoc doc = parse_xml(xml);
    for (const xmlNode* n = root_of(doc) ? root_of(doc)->children : nullptr; n; n = n->next) {
        if (is(n, W, "abstractNum") && out.abstract.size() < 10000) {
            // An abstract list without levels still gets an entry. Its items find no level, and
            // marker() falls back to a bullet.
            QHash<int, WordLevel>& levels = out.abstract[attr(n, W, "abstractNumId")];
            for (const xmlNode* l = n->children; l; l = l->next) {
                if (is(l, W, "lvl"))
                    levels.insert(std::clamp(attr(l, W, "ilvl").toInt(), 0, 8), word_level(l));
            }
        } else if (is(n, W, "num") && out.num_to_abstract.size() < 10000) {
            const QString id = attr(n, W, "numId");
            out.num_to_abstract.insert(id, attr(child(n, W, "abstractNumId"), W, "val"));
            for (const xmlNode* o = n->children; o; o = o->next) {
                if (!is(o, W, "lvlOverride"))
                    continue;
                // Clamped to the same 0 to 8 as in list_of(), so the levels stored here are the
                // ones marker() can ask for.
                const int ilvl = std::clamp(attr(o, W, "ilvl").toInt(), 0, 8);
                // A start override changes the first number alone; a "lvl" in the same place
                // replaces the level's whole definition. Both may be present, and then the
                // override's number is the one used.
                if (const xmlNode* start = child(o, W, "startOverride"))
                    out.start_overrides[id].insert(ilvl,
                                                   std::clamp(attr(start, W, "val").toInt(), 0, 1000000));
                if (const xmlNode* l = child(o, W, "lvl"))
                    out.levels[id].insert(ilvl, word_level(l));
            }
        }
    }
    return out;
}

// "word/document.xml" gives "word"; a name without a slash lies at the archive's root and gives an
// empty string.
QString folder_of(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash);
}

// MARK: OpenDocument

struct OdfTextStyle {
    // Name of the style that decides whatever this one leaves unset; text_style() and
    // quote_style() follow it.
    QString parent;
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> strike;
    std::optional<bool> underline;
};

struct OdfListLevel {
    // False also stands for levels that show a picture as their marker; list() writes a bullet for
    // them.
    bool numbered = false;
    int start = 1;
};

// Walks an OpenDocument text once and feeds the builder. read_styles() has to run before body(),
// which looks the styles up by name as it meets them. The counters and m_in_space are state shared
// by the walk's methods. The builder and the pictures are held by reference and must outlive the
// reader.
class OdtReader {
public:
    OdtReader(RichTextBuilder& builder, const QMap<QString, QByteArray>& pictures)
        : m_builder(builder), m_pictures(pictures) {}

    // The styles of a part: text and paragraph styles, and list styles.
    void read_styles(const xmlNode* root, int depth = 0) {
        // A null root is accepted, so a document without a readable styles.xml keeps the styles of
        // its content. Recursion goes through the two style containers alone, which is why a small
        // depth is enough.
        if (!root || depth > 4)
            return;
        for (const xmlNode* c = root->children; c; c = c->next) {
            if (is(c, Office, "automatic-styles") || is(c, Office, "styles")) {
                read_styles(c, depth + 1);
            } else if (is(c, Style, "style") && m_styles.size() < 10000) {
                OdfTextStyle style;
                style.parent = attr(c, Style, "parent-style-name");
                if (const xmlNode* t = child(c, Style, "text-properties")) {
                    // Weights come as words or numbers: "700" is bold and "400" is not. "normal"
                    // converts to 0 and is stored as false, not left unset, so it can switch off
                    // the bold of a parent style.
                    if (const auto weight = attribute(t, &Fo, "font-weight"))
                        style.bold = *weight == u"bold" || weight->toInt() >= 600;
                    if (const auto italic = attribute(t, &Fo, "font-style"))
                        style.italic = *italic == u"italic" || *italic == u"oblique";
                    if (const auto strike = attribute(t, &Style, "text-line-through-style"))
                        style.strike = *strike != u"none";
                    if (const auto underline = attribute(t, &Style, "text-underline-style"))
                        style.underline = *underline != u"none";
                }
                // A later style of the same name replaces the earlier, which lets a second
                // read_styles() call win over the first.
                m_styles.insert(attr(c, Style, "name"), style);
            } else if (is(c, Text, "list-style") && m_list_styles.size() < 10000) {
                // Levels are added to an entry that may exist already, so a list style read again
                // changes the levels it defines and keeps the others.
                QHash<int, OdfListLevel>& levels = m_list_styles[attr(c, Style, "name")];
                for (const xmlNode* l = c->children; l; l = l->next) {
                    OdfListLevel level;
                    level.numbered = is(l, Text, "list-level-style-number");
                    if (!level.numbered && !is(l, Text, "list-level-style-bullet") &&
                        !is(l, Text, "list-level-style-image"))
                        continue;
                    // A numbered level without a number format shows none.
                    if (level.numbered && attr(l, Style, "num-format").isEmpty())
                        level.numbered = false;
                    // A start-value that is absent or not a number leaves the default of 1 in
                    // place.
                    bool ok = false;
                    const int start = attr(l, Text, "start-value").toInt(&ok);
                    if (ok)
                        level.start = std::clamp(start, 0, 1000000);
                    // The format counts levels from 1 to 10, while list() counts from 0 and adds 1
                    // when it looks a level up.
                    levels.insert(std::clamp(attr(l, Text, "level").toInt(), 1, 10), level);
                }
            }
        }
    }

    void body(const xmlNode* node, int depth) {
        if (!node || depth > MaxDepth)
            return;
        for (const xmlNode* c = node->children; c; c = c->next) {
            // Block elements that match no branch are skipped with their content. This keeps out
            // the deleted text that a document stores in its tracked-changes block.
            if (is(c, Text, "p") || is(c, Text, "h")) {
                paragraph(c, {}, QString(), depth + 1);
            } else if (is(c, Text, "list")) {
                list(c, 0, QString(), depth + 1);
            } else if (is(c, Table, "table")) {
                table(c, depth + 1);
            } else if (is(c, Text, "section") || is(c, Office, "text") || is(c, Text, "index-body")) {
                body(c, depth + 1);
            }
        }
    }

private:
    RichTextStyle text_style(const QString& name, RichTextStyle style) const {
        // Nearest first: a property set nearer wins.
        std::optional<bool> bold, italic, strike, underline;
        QString at = name;
        // The cap of 16 ends the walk when styles name each other as parents.
        for (int i = 0; i < 16 && !at.isEmpty(); ++i) {
            const auto found = m_styles.constFind(at);
            if (found == m_styles.constEnd())
                break;
            // Tests whether a value is set, not whether it is true: a style with bold off and a
            // parent with bold on gives off.
            bold = bold ? bold : found->bold;
            italic = italic ? italic : found->italic;
            strike = strike ? strike : found->strike;
            underline = underline ? underline : found->underline;
            at = found->parent;
        }
        // What no style in the chain sets keeps the value passed in. That is how a span inherits
        // from its paragraph and an inner span from the outer one.
        style.bold = bold.value_or(style.bold);
        style.italic = italic.value_or(style.italic);
        style.strike = strike.value_or(style.strike);
        style.underline = underline.value_or(style.underline);
        return style;
    }

    // One paragraph or heading; `marker` starts a list item's first
    // paragraph (empty for others).
    void paragraph(const xmlNode* p, const std::vector<TextList>& lists, const QString& marker, int depth) {
        int heading = 0;
        if (is(p, Text, "h")) {
            bool ok = false;
            heading = attr(p, Text, "outline-level").toInt(&ok);
            // A heading without a usable level becomes level 1, and levels past 6 become 6, since
            // the format allows more levels than there are heading sizes.
            heading = ok ? std::clamp(heading, 1, 6) : 1;
        }
        RichTextStyle style = text_style(attr(p, Text, "style-name"), RichTextStyle{});
        if (heading > 0) {
            style.bold = true;
            style.size = m_builder.baseSize() * heading_factor(heading);
        }
        m_builder.endParagraph(style);
        m_builder.setParagraphLists(lists);
        m_builder.setQuote(heading == 0 && lists.empty() && quote_style(attr(p, Text, "style-name")));
        // Null and empty markers differ from a written one by intent of the callers: body() and
        // list headers pass a null marker, so a list header gets its lists but no marker text.
        if (!lists.empty() && !marker.isNull()) {
            RichTextStyle plain = style;
            plain.link.reset();
            m_builder.append(u'\t' + marker + u'\t', plain);
        }
        m_builder.setParagraphHeaderLevel(heading);
        // Set before the content is walked, so that white space at the start of the paragraph,
        // often just indentation in the XML, is dropped.
        m_in_space = true;
        inline_content(p, style, depth);
        m_builder.endParagraph(style);
        m_builder.setQuote(false);
        m_builder.setParagraphLists({});
    }

    // Whether the paragraph style or one it inherits from is a quote style.
    bool quote_style(const QString& name) const {
        // The name is tested before it is looked up, so a style the document uses but does not
        // define can still count as a quote by its name.
        QString at = name;
        for (int i = 0; i < 16 && !at.isEmpty(); ++i) {
            if (rich_text_quote_style(at))
                return true;
            const auto found = m_styles.constFind(at);
            if (found == m_styles.constEnd())
                return false;
            at = found->parent;
        }
        return false;
    }

    void inline_content(const xmlNode* node, const RichTextStyle& style, int depth) {
        if (depth > MaxDepth)
            return;
        for (const xmlNode* c = node->children; c; c = c->next) {
            if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
                text(QString::fromUtf8(reinterpret_cast<const char*>(c->content)), style);
            } else if (c->type != XML_ELEMENT_NODE) {
                continue;
            } else if (is(c, Text, "span")) {
                // The span's style is laid over the current one, so bold around an italic span
                // gives bold italic unless the span's style says otherwise.
                inline_content(c, text_style(attr(c, Text, "style-name"), style), depth + 1);
            } else if (is(c, Text, "a")) {
                RichTextStyle linked = style;
                if (auto link = RichTextBuilder::linkFor(attr(c, XLink, "href")))
                    linked.link = link;
                inline_content(c, linked, depth + 1);
            } else if (is(c, Text, "s")) {
                bool ok = false;
                // A missing or unreadable count stands for one space; others are kept within 1 and
                // MaxRepeatedSpaces. These spaces go straight to the builder, because text() would
                // collapse them to one.
                const int n = attr(c, Text, "c").toInt(&ok);
                m_builder.append(QString(ok ? std::clamp(n, 1, MaxRepeatedSpaces) : 1, u' '), style);
                m_in_space = true;
            } else if (is(c, Text, "tab")) {
                m_builder.append(QStringLiteral("\t"), style);
                m_in_space = true;
            } else if (is(c, Text, "line-break")) {
                m_builder.append(QStringLiteral("\n"), style);
                m_in_space = true;
            } else if (is(c, Draw, "frame") || is(c, Draw, "a")) {
                // A draw:a is a wrapper around frames; frame() finds the frame among its children.
                frame(c, style, depth + 1);
            } else if (is(c, Text, "note") || is(c, Office, "annotation") || is(c, Text, "bookmark") ||
                       is(c, Text, "bookmark-start") || is(c, Text, "bookmark-end") ||
                       is(c, Text, "soft-page-break") || is(c, Text, "page-number") ||
                       is(c, Text, "page-count") || is(c, Text, "tracked-changes")) {
                // Notes and comments have text that is not part of this line, and page numbers
                // depend on a layout that does not exist here. Bookmarks and soft page breaks have
                // nothing to show.
                continue;
            } else if (Text.has(c->ns)) {
                // Fields, meta and the like: their current text.
                inline_content(c, style, depth + 1);
            }
        }
    }

    void frame(const xmlNode* node, const RichTextStyle& style, int depth) {
        if (depth > MaxDepth || !m_builder.makesPictures())
            return;
        for (const xmlNode* c = node->children; c; c = c->next) {
            if (is(c, Draw, "image")) {
                // The path is normalised as in picture_names(), so the key matches the one the
                // part was extracted under: "./Pictures/a.png" and "Pictures/a.png" meet.
                const QByteArray data =
                    m_pictures.value(normalised(attr(c, XLink, "href")).value_or(QString()));
                // An image whose bytes are missing is passed over, so the next one in the frame
                // can stand in for it.
                if (data.isEmpty())
                    continue;
                RichTextPicture picture;
                picture.data = data;
                m_builder.appendPicture(picture, style);
                // A picture counts as something visible, so a space after it is kept.
                m_in_space = false;
                return; // the first image of a frame; others are its fallbacks
            }
            if (is(c, Draw, "frame"))
                frame(c, style, depth + 1);
        }
    }

    // ODF collapses white space as HTML does: text:s and text:tab carry the
    // spaces that count.
    void text(const QString& raw, const RichTextStyle& style) {
        // m_in_space outlives the call, so white space is collapsed across spans as well: "a "
        // followed by " b" in another span gives "a b". At the start of a paragraph, "  a \n b"
        // comes out as "a b".
        QString out;
        out.reserve(raw.size());
        for (QChar c : raw) {
            if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
                // The second test holds back a space when nothing has been written in this
                // paragraph yet, neither by this call nor in the builder.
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

    // `level` counts from 0. `style_name` is a copy: a nested list without a style of its own goes
    // on with that of the list around it, and a change made here does not reach the caller.
    void list(const xmlNode* node, int level, QString style_name, int depth) {
        if (depth > MaxDepth)
            return;
        const QString own = attr(node, Text, "style-name");
        if (!own.isEmpty())
            style_name = own;
        // A list goes on with the numbers of the one it names, or with the
        // last list of its style; else it counts anew.
        if (level == 0) {
            // An id that no earlier list had gives empty counters, which is the same as starting
            // anew. A nested list skips this block, because its numbers belong to the counters of
            // the list around it.
            if (const auto id = attribute(node, &Text, "continue-list"))
                m_counters = m_counters_by_id.value(*id);
            else if (attr(node, Text, "continue-numbering") == u"true")
                m_counters = m_counters_by_style.value(style_name);
            else
                m_counters.clear();
        }
        // A style or level that is not defined gives the default, a bullet.
        const OdfListLevel def =
            m_list_styles.value(style_name).value(std::min(level + 1, 10), OdfListLevel{});
        for (const xmlNode* item = node->children; item; item = item->next) {
            const bool header = is(item, Text, "list-header");
            if (!header && !is(item, Text, "list-item"))
                continue;
            QString marker;
            std::vector<TextList> lists;
            // One entry for each enclosing level, at most nine. The inner loop marks them all as
            // bullets, and only the innermost takes the decimal format when this level is
            // numbered.
            for (int l = 0; l <= std::min(level, 8); ++l)
                lists.push_back({QStringLiteral("{disc}")});
            if (def.numbered)
                lists.back().markerFormat = QStringLiteral("{decimal}");
            // A list header is not an item: it is not counted and its marker stays null.
            if (!header) {
                if (m_counters.size() < std::size_t(level) + 1)
                    m_counters.resize(std::size_t(level) + 1, 0);
                // Cuts off the counters of deeper levels, so that a list nested in this item
                // starts anew.
                m_counters.resize(std::size_t(level) + 1);
                int& n = m_counters[std::size_t(level)];
                bool ok = false;
                const int start = attr(item, Text, "start-value").toInt(&ok);
                // A start-value on the item wins, then the level's start for a first item, then
                // the next number. With a start of 1, three items of which the second says 5 count
                // 1, 5, 6.
                n = ok ? std::clamp(start, 0, 1000000) : n == 0 ? def.start : n + 1;
                marker = def.numbered ? QString::number(n) + u'.' : QStringLiteral("\u2022");
            }
            bool first = true;
            for (const xmlNode* c = item->children; c; c = c->next) {
                if (is(c, Text, "p") || is(c, Text, "h")) {
                    // The item's first paragraph carries its marker; the
                    // others follow as plain paragraphs.
                    paragraph(c, first ? lists : std::vector<TextList>{}, first ? marker : QString(),
                              depth + 1);
                    first = false;
                } else if (is(c, Text, "list")) {
                    // A nested list uses up the item's marker: a paragraph after it is written as
                    // a plain one. The item itself has been counted by then.
                    list(c, level + 1, style_name, depth + 1);
                    first = false;
                } else if (is(c, Table, "table")) {
                    table(c, depth + 1);
                    first = false;
                }
            }
        }
        // Done once the outermost list is complete, so its nested lists have left their counters
        // too. A later list can go on from here by id or by style; the entry for a style is
        // overwritten each time, which makes it the last list of that style.
        if (level == 0) {
            static const Ns Xml{"http://www.w3.org/XML/1998/namespace"};
            if (const auto id = attribute(node, &Xml, "id"); id && m_counters_by_id.size() < 10000)
                m_counters_by_id.insert(*id, m_counters);
            if (m_counters_by_style.size() < 10000)
                m_counters_by_style.insert(style_name, m_counters);
        }
    }

    // The text of a cell, its paragraphs joined by spaces.
    void cell_text(const xmlNode* node, QString& out, int depth) const {
        if (depth > MaxDepth)
            return;
        for (const xmlNode* c = node->children; c; c = c->next) {
            if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
                out += QString::fromUtf8(reinterpret_cast<const char*>(c->content));
            } else if (is(c, Text, "p") || is(c, Text, "h") || is(c, Text, "line-break") ||
                       is(c, Text, "tab") || is(c, Text, "s")) {
                // Spaces go on both sides because neighbouring text may touch the element; "a", a
                // tab and "b" must not run together. rows() collapses the surplus.
                out += u' ';
                cell_text(c, out, depth + 1);
                out += u' ';
            } else if (is(c, Text, "note") || is(c, Office, "annotation")) {
                continue;
            } else if (c->type == XML_ELEMENT_NODE) {
                cell_text(c, out, depth + 1);
            }
        }
    }

    // Whether every cell of a row holds text and all of it in a bold face.
    bool all_bold(const xmlNode* row, int depth) const {
        // Stays false when the row has no cells, so an empty row does not pass as bold.
        bool any = false;
        for (const xmlNode* c = row->children; c; c = c->next) {
            if (!is(c, Table, "table-cell"))
                continue;
            QString all, bold;
            bold_text(c, text_style(QString(), RichTextStyle{}), all, bold, depth + 1);
            // One empty cell is enough to say no. The comparison is made on collapsed text, so the
            // filler spaces from bold_text() do not matter.
            if (all.trimmed().isEmpty() || all.simplified() != bold.simplified())
                return false;
            any = true;
        }
        return any;
    }

    void bold_text(const xmlNode* node, const RichTextStyle& style, QString& all, QString& bold,
                   int depth) const {
        if (depth > MaxDepth)
            return;
        for (const xmlNode* c = node->children; c; c = c->next) {
            // `all` receives the whole text and `bold` just its bold pieces, with the same filler
            // spaces in both. For a bold "Na" followed by a plain "me" they end as "Name" and
            // "Na", and the row is no header.
            if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
                const QString t = QString::fromUtf8(reinterpret_cast<const char*>(c->content));
                all += t;
                if (style.bold)
                    bold += t;
            } else if (is(c, Text, "p") || is(c, Text, "h") || is(c, Text, "span")) {
                all += u' ';
                bold += u' ';
                bold_text(c, text_style(attr(c, Text, "style-name"), style), all, bold, depth + 1);
            } else if (c->type == XML_ELEMENT_NODE) {
                bold_text(c, style, all, bold, depth + 1);
            }
        }
    }

    // Adds the rows below `node` to `table`. `header` tells whether they stand in a header group,
    // and `cells` is shared by the recursive calls so that the limit holds for the whole table.
    void rows(const xmlNode* node, RichTextTable& table, bool header, qsizetype& cells, int depth) const {
        if (depth > MaxDepth)
            return;
        for (const xmlNode* r = node->children; r; r = r->next) {
            if (is(r, Table, "table-header-rows")) {
                rows(r, table, true, cells, depth + 1);
            } else if (is(r, Table, "table-rows") || is(r, Table, "table-row-group")) {
                rows(r, table, header, cells, depth + 1);
            } else if (is(r, Table, "table-row")) {
                QStringList row;
                for (const xmlNode* c = r->children; c; c = c->next) {
                    // Cells covered by a merged one are kept, so the cells after them stay in
                    // their columns.
                    if (!is(c, Table, "table-cell") && !is(c, Table, "covered-table-cell"))
                        continue;
                    QString text;
                    cell_text(c, text, depth + 1);
                    text = text.simplified();
                    bool ok = false;
                    // One element can stand for several equal cells: "x" repeated 3 times adds
                    // three. The clamp bounds the loop whatever count the file gives, and the
                    // inner test ends the row at MaxColumns.
                    const int repeated = attr(c, Table, "number-columns-repeated").toInt(&ok);
                    for (int i = 0; i < (ok ? std::clamp(repeated, 1, int(MaxColumns)) : 1); ++i)
                        if (row.size() < MaxColumns)
                            row << text;
                }
                // Cells repeated to fill a sheet's width: trailing empty ones go.
                while (!row.isEmpty() && row.last().isEmpty() && row.size() > 1)
                    row.removeLast();
                // As the count also grows for a dropped row, the rows after it are dropped as well
                // once the limit is passed.
                if (row.isEmpty() || (cells += row.size()) > MaxTableCells)
                    continue;
                // A first row all in bold is the header row too, as writers
                // that leave header-row groups out mark it.
                const bool first = table.headers.isEmpty() && table.rows.empty();
                // Holds for the first kept row alone, so a second row of a header group is stored
                // among the ordinary rows.
                if (first && (header || all_bold(r, depth + 1)))
                    table.headers = row;
                else
                    table.rows.push_back(row);
            }
        }
    }

    void table(const xmlNode* node, int depth) {
        RichTextTable table;
        qsizetype cells = 0;
        rows(node, table, false, cells, depth);
        // Pads to the widest row, which also gives back the trailing empty cells that rows()
        // removed, as far as another row needs them.
        qsizetype width = table.headers.size();
        for (const QStringList& row : table.rows)
            width = std::max(width, row.size());
        if (!table.headers.isEmpty())
            while (table.headers.size() < width)
                table.headers << QString();
        for (QStringList& row : table.rows)
            while (row.size() < width)
                row << QString();
        m_builder.appendTable(table, RichTextStyle{});
    }

    RichTextBuilder& m_builder;
    const QMap<QString, QByteArray>& m_pictures;
    QHash<QString, OdfTextStyle> m_styles;
    QHash<QString, QHash<int, OdfListLevel>> m_list_styles;
    // The last number given at each level of the list being read, with level 0 first; list() saves
    // copies of it in the two tables below.
    std::vector<int> m_counters;
    QHash<QString, std::vector<int>> m_counters_by_id;
    QHash<QString, std::vector<int>> m_counters_by_style;
    // Whether a space written now would be surplus: true at a paragraph's start and after white
    // space, a tab or a line break.
    bool m_in_space = true;
};

// The picture parts a content part names (draw:image), as archive paths.
void picture_names(const xmlNode* node, QSet<QString>& names, int depth) {
    // Runs before the pictures are extracted, so just the parts the text refers to are unpacked.
    // The set counts a picture used twice once, and the search ends at MaxPictures names.
    if (!node || depth > MaxDepth)
        return;
    for (const xmlNode* c = node->children; c && names.size() < MaxPictures; c = c->next) {
        if (is(c, Draw, "image")) {
            if (const auto path = normalised(attr(c, XLink, "href")))
                names.insert(*path);
        } else if (c->type == XML_ELEMENT_NODE) {
            picture_names(c, names, depth + 1);
        }
    }
}

MutableAttributedString finished(RichTextBuilder& builder) {
    MutableAttributedString text = builder.finish();
    // Takes off a single line feed, the end of the last paragraph: "a\nb\n" becomes "a\nb". Text
    // that does not end in one is left as it is.
    if (text.string().endsWith(u'\n'))
        text.deleteCharactersInRange({text.length() - 1, 1});
    return text;
}

} // namespace

Result<MutableAttributedString> docx(const QByteArray& docx, const RichTextReadOptions& options) {
    if (docx.size() > options.max_bytes)
        return Error(RichTextErrorDomain, int(RichTextError::TooLarge),
                     QStringLiteral("The document is too large."));
    const ZipReadLimits limits = limits_for(options);
    // The archive is read in three rounds, since each names the parts of the next: the package
    // relationships give the main part, its relationships give the styles, numbering and pictures,
    // and those come last.
    const auto package = unzip_entries(docx, {QStringLiteral("_rels/.rels")}, limits);
    if (!package)
        return from_zip(package.error());
    // The usual place of the main part, used when the package relationships are unreadable or name
    // none. The type is compared by its ending, because the two forms of the format differ in the
    // address before it.
    QString main = QStringLiteral("word/document.xml");
    for (const Relationship& rel :
         relationships(package.value().value(QStringLiteral("_rels/.rels")), QString()))
        if (rel.type.endsWith(QStringLiteral("/officeDocument")) && !rel.external && !rel.target.isEmpty())
            main = rel.target;
    const QString folder = folder_of(main);
    // A part's relationships lie in a "_rels" folder beside it: "word/document.xml" has
    // "word/_rels/document.xml.rels". For a main part at the root, lastIndexOf gives -1, so mid(0)
    // takes the whole name.
    const QString rels_name = (folder.isEmpty() ? QString() : folder + u'/') + QStringLiteral("_rels/") +
                              main.mid(main.lastIndexOf(u'/') + 1) + QStringLiteral(".rels");
    const auto parts = unzip_entries(docx, {main, rels_name}, limits);
    if (!parts)
        return from_zip(parts.error());
    // Owns the node tree that `root` and `body` point into, so it has to stay alive until the walk
    // is over.
    const XmlDoc document = parse_xml(parts.value().value(main));
    const xmlNode* root = root_of(document);
    const xmlNode* body = child(root, W, "body");
    if (!is(root, W, "document") || !body)
        return not_readable(QStringLiteral("The document holds no Word text."));
    const QHash<QString, Relationship> rels = relationships(parts.value().value(rels_name), folder);

    // The parts for the last round. Images are asked for when the options can turn them into
    // attachments, and up to MaxPictures of them.
    QSet<QString> wanted;
    QString styles_name, numbering_name;
    for (const Relationship& rel : rels) {
        if (rel.external || rel.target.isEmpty())
            continue;
        if (rel.type.endsWith(QStringLiteral("/styles")))
            styles_name = rel.target;
        else if (rel.type.endsWith(QStringLiteral("/numbering")))
            numbering_name = rel.target;
        else if (rel.type.endsWith(QStringLiteral("/image")) && options.picture_attachment &&
                 wanted.size() < MaxPictures)
            wanted.insert(rel.target);
    }
    // Added outside the picture limit, so that many pictures cannot crowd out the styles or the
    // numbering.
    for (const QString& name : {styles_name, numbering_name})
        if (!name.isEmpty())
            wanted.insert(name);
    const auto more = unzip_entries(docx, wanted, limits);
    if (!more)
        return from_zip(more.error());

    // A document without these parts gives empty tables here and is still read, with plain
    // paragraphs and bullets for its lists.
    const QHash<QString, WordStyle> styles = word_styles(more.value().value(styles_name));
    const WordNumbering numbering = word_numbering(more.value().value(numbering_name));
    RichTextBuilder builder(options);
    // The reader refers to the tables above and to the extracted parts in `more`; they are locals
    // of this function and outlive it.
    DocxReader reader(builder, rels, styles, numbering, more.value());
    reader.body(body, 0);
    return finished(builder);
}

Result<MutableAttributedString> odt(const QByteArray& odt, const RichTextReadOptions& options) {
    if (odt.size() > options.max_bytes)
        return Error(RichTextErrorDomain, int(RichTextError::TooLarge),
                     QStringLiteral("The document is too large."));
    const ZipReadLimits limits = limits_for(options);
    const auto parts =
        unzip_entries(odt, {QStringLiteral("content.xml"), QStringLiteral("styles.xml")}, limits);
    if (!parts)
        return from_zip(parts.error());
    const XmlDoc content = parse_xml(parts.value().value(QStringLiteral("content.xml")));
    const xmlNode* root = root_of(content);
    // child() passes null through, so a missing root or body ends in a null `text`, which the next
    // test reports as unreadable.
    const xmlNode* text = child(child(root, Office, "body"), Office, "text");
    if (!is(root, Office, "document-content") || !text)
        return not_readable(QStringLiteral("The document holds no OpenDocument text."));

    QSet<QString> names;
    // Without a way to make attachments the set stays empty, and no picture is unpacked.
    if (options.picture_attachment)
        picture_names(text, names, 0);
    const auto pictures = unzip_entries(odt, names, limits);
    if (!pictures)
        return from_zip(pictures.error());

    RichTextBuilder builder(options);
    OdtReader reader(builder, pictures.value());
    // Read before the content's own styles, so that a style in content.xml replaces one of the
    // same name from styles.xml. The reader copies what it needs from both.
    const XmlDoc styles = parse_xml(parts.value().value(QStringLiteral("styles.xml")));
    reader.read_styles(root_of(styles));
    reader.read_styles(root);
    reader.body(text, 0);
    return finished(builder);
}

} // namespace word_reader

Result<MutableAttributedString> read_docx(const QByteArray& docx, const RichTextReadOptions& options) {
    return word_reader::docx(docx, options);
}

Result<MutableAttributedString> read_odt(const QByteArray& odt, const RichTextReadOptions& options) {
    return word_reader::odt(odt, options);
}

} // namespace plat

#include "Orvane/Core/Export/KLPRichTextWriter.h"

#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/Text/Font.h"
#include "Platform/Text/TextAttachment.h"

#include <QStringList>
#include <QUrl>

#include <cmath>

namespace klp_rich_text {

namespace {

namespace Key = plat::AttributeKey;

// The look of one run that the writers keep.
struct RunStyle {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    // Inline code: a background outside code blocks and tags.
    bool code = false;
    double size = 0;
    QString family;
    std::optional<QUrl> link;
};

RunStyle style_of(const plat::AttributeDictionary& attributes) {
    RunStyle style;
    if (const auto font = plat::font_of(attributes.value(Key::Font))) {
        style.bold = font->is_bold();
        style.italic = font->is_italic();
        style.size = font->point_size();
        style.family = font->family();
    }
    style.underline = attributes.value(Key::UnderlineStyle).to_integer() > 0;
    style.strike = attributes.value(Key::StrikethroughStyle).to_integer() > 0;
    style.code =
        attributes.contains(Key::BackgroundColor) && !attributes.contains(KLPAttributeKey::custom_tag) &&
        !attributes.contains(KLPAttributeKey::custom_code_block) &&
        KLPBaseParagraphStyle::list_type_of(attributes.value(Key::ParagraphStyle)) != KLPListTypeCodeBlock;
    if (attributes.contains(Key::Link)) {
        const std::optional<QUrl> url = plat::link_url(attributes.value(Key::Link));
        static const QStringList schemes{QStringLiteral("http"), QStringLiteral("https"),
                                         QStringLiteral("mailto")};
        if (url && schemes.contains(url->scheme().toLower()))
            style.link = url;
    }
    return style;
}

// Calls `visit(paragraph start, end without its line end)` for each
// paragraph; a text ending with a line end has an empty last paragraph only
// when it is empty.
template <class Visit> void for_each_paragraph(const QString& s, Visit visit) {
    qsizetype start = 0;
    while (start <= s.size()) {
        qsizetype end = start;
        while (end < s.size() && s.at(end) != u'\n' && s.at(end) != QChar(0x2029) &&
               s.at(end) != QChar(0x2028))
            ++end;
        if (end == s.size() && start == end && start > 0)
            break;
        visit(start, end);
        start = end + 1;
    }
}

// The runs of [from, to) with their styles, one callback per run.
template <class Visit>
void for_each_run(const plat::AttributedString& text, qsizetype from, qsizetype to, Visit visit) {
    if (to <= from)
        return;
    text.enumerateAttributesInRange({from, to - from}, 0,
                                    [&](const plat::AttributeDictionary& attributes, plat::Range range,
                                        bool&) { visit(attributes, range); });
}

QString html_run_text(const QString& run) {
    QString out = html_escaped(run);
    out.remove(plat::AttachmentCharacter);
    return out;
}

} // namespace

QString html_escaped(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QStringLiteral("&amp;");
            break;
        case u'<':
            out += QStringLiteral("&lt;");
            break;
        case u'>':
            out += QStringLiteral("&gt;");
            break;
        case u'"':
            out += QStringLiteral("&quot;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

int heading_level(const plat::AttributedString& text, qsizetype from, qsizetype to) {
    for (qsizetype i = from; i < to; ++i) {
        plat::Range range;
        const plat::Value heading = text.attribute(KLPAttributeKey::custom_heading, i, &range);
        if (!heading.is_null()) {
            const auto type = heading.to_dictionary().value(QStringLiteral("outline_type")).to_integer();
            if (type >= 10 && type <= 15)
                return int(type - 9);
            return 1;
        }
        if (range.length > 0)
            i = std::max<qsizetype>(i, range.location + range.length - 1);
    }
    return 0;
}

QString html_document(const plat::AttributedString& text, const AttachmentWriter& attachments) {
    QString out = QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                                 "<title></title>\n</head>\n<body>\n");
    const QString& s = text.string();
    for_each_paragraph(s, [&](qsizetype start, qsizetype end) {
        const int level = heading_level(text, start, end);
        const QString tag = level > 0 ? QStringLiteral("h%1").arg(level) : QStringLiteral("p");
        QString line = u'<' + tag + u'>';
        for_each_run(text, start, end, [&](const plat::AttributeDictionary& attributes, plat::Range range) {
            const RunStyle style = style_of(attributes);
            QString inner;
            const QString run = s.mid(range.location, range.length);
            if (attachments && run.contains(plat::AttachmentCharacter)) {
                for (qsizetype i = 0; i < run.size(); ++i) {
                    if (run.at(i) != plat::AttachmentCharacter) {
                        inner += html_escaped(run.at(i));
                        continue;
                    }
                    const auto attachment =
                        attributes.value(Key::Attachment).to_object_as<plat::TextAttachment>();
                    if (attachment)
                        inner += attachments(*attachment);
                }
            } else {
                inner = html_run_text(run);
            }
            if (inner.isEmpty())
                return;
            // A heading's own boldness is its element's; only more is written.
            if (style.code)
                inner = QStringLiteral("<code>") + inner + QStringLiteral("</code>");
            if (style.strike)
                inner = QStringLiteral("<s>") + inner + QStringLiteral("</s>");
            if (style.underline && !style.link)
                inner = QStringLiteral("<u>") + inner + QStringLiteral("</u>");
            if (style.italic)
                inner = QStringLiteral("<i>") + inner + QStringLiteral("</i>");
            if (style.bold && level == 0)
                inner = QStringLiteral("<b>") + inner + QStringLiteral("</b>");
            if (style.link)
                inner = QStringLiteral("<a href=\"") +
                        html_escaped(QString::fromUtf8(style.link->toEncoded())) + QStringLiteral("\">") +
                        inner + QStringLiteral("</a>");
            line += inner;
        });
        if (line.size() == tag.size() + 2)
            line += QStringLiteral("<br>");
        out += line + QStringLiteral("</") + tag + QStringLiteral(">\n");
    });
    out += QStringLiteral("</body>\n</html>\n");
    return out;
}

QString rtf_escaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\' || u == u'{' || u == u'}') {
            out += u'\\';
            out += c;
        } else if (u == u'\t') {
            out += QStringLiteral("\\tab ");
        } else if (u == plat::AttachmentCharacter) {
            continue;
        } else if (u < 0x20) {
            continue;
        } else if (u < 0x80) {
            out += c;
        } else {
            // A signed 16-bit number, then one fallback character.
            out += QStringLiteral("\\u%1?").arg(int(std::int16_t(u)));
        }
    }
    return out;
}

QString rtf_document(const plat::AttributedString& text, const AttachmentWriter& attachments) {
    QStringList fonts;
    QString body;
    const QString& s = text.string();
    const auto font_index = [&fonts](const QString& family) {
        const QString name = family.isEmpty() ? QStringLiteral("Helvetica") : family;
        qsizetype i = fonts.indexOf(name);
        if (i < 0) {
            fonts << name;
            i = fonts.size() - 1;
        }
        return i;
    };
    for_each_paragraph(s, [&](qsizetype start, qsizetype end) {
        const int level = heading_level(text, start, end);
        body += QStringLiteral("\\pard\\plain ");
        if (level > 0)
            body += QStringLiteral("\\outlinelevel%1 ").arg(level - 1);
        for_each_run(text, start, end, [&](const plat::AttributeDictionary& attributes, plat::Range range) {
            const RunStyle style = style_of(attributes);
            const QString run = s.mid(range.location, range.length);
            QString inner;
            for (qsizetype i = 0; i < run.size(); ++i) {
                if (run.at(i) == plat::AttachmentCharacter) {
                    const auto attachment =
                        attributes.value(Key::Attachment).to_object_as<plat::TextAttachment>();
                    if (attachment && attachments)
                        inner += attachments(*attachment);
                    continue;
                }
                qsizetype j = i;
                while (j < run.size() && run.at(j) != plat::AttachmentCharacter)
                    ++j;
                inner += rtf_escaped(run.mid(i, j - i));
                i = j - 1;
            }
            if (inner.isEmpty())
                return;
            QString group = QStringLiteral("{\\f%1").arg(font_index(style.family));
            if (style.size > 0)
                group += QStringLiteral("\\fs%1").arg(std::lround(style.size * 2));
            if (style.bold)
                group += QStringLiteral("\\b");
            if (style.italic)
                group += QStringLiteral("\\i");
            if (style.underline)
                group += QStringLiteral("\\ul");
            if (style.strike)
                group += QStringLiteral("\\strike");
            group += u' ' + inner + u'}';
            if (style.link)
                group = QStringLiteral("{\\field{\\*\\fldinst{HYPERLINK \"") +
                        rtf_escaped(QString::fromUtf8(style.link->toEncoded()).remove(u'"')) +
                        QStringLiteral("\"}}{\\fldrslt ") + group + QStringLiteral("}}");
            body += group;
        });
        body += end < s.size() ? QStringLiteral("\\par\n") : QStringLiteral("\n");
    });
    QString out = QStringLiteral("{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0{\\fonttbl");
    if (fonts.isEmpty())
        fonts << QStringLiteral("Helvetica");
    for (qsizetype i = 0; i < fonts.size(); ++i)
        out += QStringLiteral("{\\f%1\\fnil %2;}").arg(i).arg(rtf_escaped(fonts.at(i)).remove(u';'));
    out += QStringLiteral("}\n") + body + u'}';
    return out;
}

} // namespace klp_rich_text

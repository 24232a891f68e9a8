#pragma once

// A formatted note text as one readable line: its characters with each run
// of equal key attributes marked, so that a test states the plain text and
// the formatting the Markdown engine gave it in one string.
//
//   "a |b{b}| c"        "b" bold, between plain text
//   "Title{h2}"         a level-2 heading (its bold face is the heading's own)
//   "<Dash>\tone\n{L1}" a bullet line: symbol attachment, tab, text, list type 1
//
// Keys: h1..h6 heading, b bold, i italic, s struck, c inline code (a
// background outside code blocks), L1..L5 list type, tag, link=<address>.
// Attachments show as <Line>, <Dash>, <N> (number), <Box>/<Box x>
// (checkbox), <Table>, else their class name.

#include "Orvane/Core/Attachments/KLPBaseTextAttachment.h"
#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Formatting/KLPListHelper.h"
#include "Orvane/Core/Formatting/KLPListTabHelper.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/Text/TextAttachment.h"

#include <QStringList>

namespace markdown_shape {

inline QString attachment_name(const plat::Value& value) {
    const auto attachment = value.to_object_as<KLPBaseTextAttachment>();
    if (!attachment)
        return QStringLiteral("<?>");
    if (const auto box = std::dynamic_pointer_cast<KLPCheckboxTextAttachment>(attachment))
        return box->check_status() ? QStringLiteral("<Box x>") : QStringLiteral("<Box>");
    if (std::dynamic_pointer_cast<KLPNumberTextAttachment>(attachment))
        return QStringLiteral("<N>");
    QString name = attachment->class_name();
    name.remove(QStringLiteral("KLP"));
    name.remove(QStringLiteral("TextAttachment"));
    name.remove(QStringLiteral("SimpleTableView"));
    return u'<' + (name.isEmpty() ? QStringLiteral("Table") : name) + u'>';
}

inline QStringList keys_at(const plat::AttributedString& text, plat::Index i) {
    const plat::ValueMap a = text.attributesAtIndex(i);
    QStringList keys;
    const plat::Value heading = a.value(KLPAttributeKey::custom_heading);
    if (heading.is_dictionary())
        keys << QStringLiteral("h%1").arg(heading.value(QStringLiteral("outline_type")).to_int() - 9);
    else if (const std::optional<plat::Font> font = plat::font_of(a.value(plat::AttributeKey::Font))) {
        if (font->is_bold())
            keys << QStringLiteral("b");
        if (font->is_italic())
            keys << QStringLiteral("i");
    }
    if (a.value(plat::AttributeKey::StrikethroughStyle).to_int() != 0)
        keys << QStringLiteral("s");
    const int list = a.value(KLPAttributeKey::custom_list).to_int();
    if (a.contains(plat::AttributeKey::BackgroundColor) && list != 5)
        keys << QStringLiteral("c");
    if (list != 0)
        keys << QStringLiteral("L%1").arg(list);
    if (a.contains(KLPAttributeKey::custom_tag))
        keys << QStringLiteral("tag");
    if (const std::optional<QUrl> url = plat::link_url(a.value(plat::AttributeKey::Link)))
        keys << QStringLiteral("link=") + url->toString();
    return keys;
}

inline QString shape(const plat::AttributedString& text) {
    QStringList runs;
    QString run;
    QStringList run_keys;
    const auto flush = [&] {
        if (run.isEmpty())
            return;
        runs << (run_keys.isEmpty() ? run : run + u'{' + run_keys.join(u',') + u'}');
        run.clear();
    };
    for (plat::Index i = 0; i < text.length(); ++i) {
        const QStringList keys = keys_at(text, i);
        if (keys != run_keys)
            flush();
        run_keys = keys;
        const QChar c = text.string().at(i);
        run += c == QChar(plat::AttachmentCharacter)
                   ? attachment_name(text.attribute(plat::AttributeKey::Attachment, i))
                   : QString(c);
    }
    flush();
    return runs.join(u'|');
}

// The nesting level of each list line (bullets, numbers, boxes), in order:
// "0,1,2".
inline QString list_levels(const plat::AttributedString& text) {
    QStringList levels;
    for (plat::Index i = 0; i < text.length();) {
        if (const auto style = KLPListTabHelper::util_get_list_tab(text, i))
            if (style->list_type() >= KLPListTypeUnordered && style->list_type() <= KLPListTypeCheckbox)
                levels << QString::number(KLPListHelper::util_list_indent(*style));
        const plat::Index line_end = text.string().indexOf(u'\n', i);
        if (line_end < 0)
            break;
        i = line_end + 1;
    }
    return levels.join(u',');
}

} // namespace markdown_shape

/*
 * Range refusals and attribute merging that edit targets share. The range checks throw
 * VDLCommandError and change nothing. The two attribute helpers work on their own copies of the
 * maps and only read the text; an index outside it gives back the map the caller passed in.
 */
#include "Vardelle/ExternalControl/VDLEditTarget.h"

#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributedString.h"
#include "Vardelle/ExternalControl/VDLCommandArgs.h"

void refuse_range_outside(plat::Range range, qsizetype length) {
    throw VDLCommandError{QStringLiteral("the range ") + QString::number(range.location) + QChar(0x2026) +
                          QString::number(range.location + range.length) +
                          QStringLiteral(" is outside the note (") + QString::number(length) +
                          QStringLiteral(" characters).")};
}

void check_range_inside(plat::Range range, qsizetype length) {
    // An empty range at the very end passes, which permits appending: in a text of 10, location 10
    // with length 0 is accepted, while location 8 with length 3 ends at 11 and is refused.
    if (range.location == plat::NotFound || range.location < 0 || range.length < 0 ||
        range.location + range.length > length)
        refuse_range_outside(range, length);
}

plat::ValueMap copy_block_attributes(const plat::AttributedString& text, qsizetype index,
                                     plat::ValueMap attributes) {
    if (index < 0 || index >= text.length())
        return attributes;
    static const QStringList keys{
        plat::AttributeKey::ParagraphStyle,     KLPAttributeKey::custom_list,
        KLPAttributeKey::custom_unordered_list, KLPAttributeKey::custom_ordered_list,
        KLPAttributeKey::custom_checkbox_list,  KLPAttributeKey::custom_blockquote,
        KLPAttributeKey::custom_code_block};
    const plat::ValueMap at = text.attributesAtIndex(index);
    for (const QString& key : keys) {
        // A key the source character lacks is removed too; otherwise a checkbox mark already in
        // the incoming map would survive on a line that has none.
        if (at.contains(key))
            attributes.insert(key, at.value(key));
        else
            attributes.remove(key);
    }
    return attributes;
}

plat::ValueMap plain_attributes_at(const plat::AttributedString& text, qsizetype index,
                                   const plat::ValueMap& fallback) {
    if (index < 0 || index >= text.length())
        return fallback;
    plat::ValueMap attributes = text.attributesAtIndex(index);
    attributes.remove(plat::AttributeKey::Attachment);
    // A tag's look stays with the tag: its identity key and its record go.
    if (attributes.contains(KLPAttributeKey::custom_tag)) {
        attributes.remove(KLPAttributeKey::custom_tag);
        // The key of the tag's record is looked up from the attributes themselves, so it cannot be
        // a constant like the others.
        const QString uuid = KLPTextAttributes::uuid_key(attributes);
        if (!uuid.isEmpty())
            attributes.remove(uuid);
        // The tag's own font and colour go too: the text reads as the body.
        for (const QString& key : {plat::AttributeKey::Font, plat::AttributeKey::ForegroundColor}) {
            // With no fallback value the key is dropped, so the tag's own value never stays
            // behind.
            if (fallback.contains(key))
                attributes.insert(key, fallback.value(key));
            else
                attributes.remove(key);
        }
    }
    return attributes;
}

/*
 * Maps list types to attribute keys, finds a run's uuid key and supplies the key lists that
 * protect or clean text. The lists are built on first use and returned by reference, so callers
 * share them.
 */
#include "Orvane/Core/Objects/KLPTextAttributes.h"

#include "Platform/Text/AttributeKeys.h"

using namespace KLPAttributeKey;

// KLPListTypeNone also lands on the unordered key, so a caller must rule it out first.
const QString& KLPTextAttributes::kind_key(unsigned list_type) {
    switch (list_type) {
    case KLPListTypeOrdered:
        return custom_ordered_list;
    case KLPListTypeCheckbox:
        return custom_checkbox_list;
    case KLPListTypeQuote:
        return custom_blockquote;
    case KLPListTypeCodeBlock:
        return custom_code_block;
    default:
        return custom_unordered_list;
    }
}

// Searches by value because the key differs per run: {"custom_heading": dictionary, "A1": "uuid"}
// gives "A1". Values that are not strings are skipped.
QString KLPTextAttributes::uuid_key(const plat::ValueMap& attributes) {
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        if (const QString* text = it.value().string_if(); text && *text == KLPUuidAttributeValue)
            return it.key();
    return {};
}

const QStringList& KLPTextAttributes::markdown_protected_keys() {
    static const QStringList keys{custom_heading, custom_code_block};
    return keys;
}

const QStringList& KLPTextAttributes::block_keys() {
    static const QStringList keys{custom_heading,    custom_tag,      custom_blockquote, custom_note,
                                  custom_code_block, custom_code_web, custom_table,      custom_mathjax,
                                  custom_chart,      custom_link};
    return keys;
}

// Heading and tag keys are absent, so those marks survive a list clean-up.
const QStringList& KLPTextAttributes::list_clean_keys() {
    static const QStringList keys{
        custom_blockquote,     custom_code_block,    custom_ordered_list,
        custom_unordered_list, custom_checkbox_list, custom_list,
        custom_code_web,       custom_table,         plat::AttributeKey::ParagraphStyle};
    return keys;
}

#pragma once

#include "Platform/Foundation/Range.h"
#include "Platform/Foundation/Value.h"

#include <QList>

#include <memory>
#include <mutex>

// What one rule of a Markdown parser recognised (md_parsed_type).
enum KLPMarkdownParsedType : unsigned {
    KLPMarkdownParsedTypeNone = 0,
    KLPMarkdownParsedTypeHeading = 1,
    KLPMarkdownParsedTypeUnderlinedHeading = 2,
    KLPMarkdownParsedTypeList = 3,
    KLPMarkdownParsedTypeHorizontalRule = 4,
    KLPMarkdownParsedTypeQuote = 5,
    KLPMarkdownParsedTypeImage = 6,
    // Also a detected link, and an image shown as its alternative text.
    KLPMarkdownParsedTypeLink = 7,
    KLPMarkdownParsedTypeStrong = 8,
    KLPMarkdownParsedTypeEmphasis = 9,
    KLPMarkdownParsedTypeStrikethrough = 10,
    KLPMarkdownParsedTypeCodeBlock = 11,
    KLPMarkdownParsedTypeInlineCode = 12,
    KLPMarkdownParsedTypeCodeEscaping = 13,
    KLPMarkdownParsedTypeCodeUnescaping = 14,
    KLPMarkdownParsedTypeEscaping = 15,
    KLPMarkdownParsedTypeUnescaping = 16,
    KLPMarkdownParsedTypeMonospace = 17,
    KLPMarkdownParsedTypeTable = 18,
};

// One rule application of a parser pass. Each field is read and written
// whole from any thread.
class KLPMarkdownResult {
public:
    KLPMarkdownResult() = default;
    explicit KLPMarkdownResult(unsigned md_parsed_type) : m_md_parsed_type(md_parsed_type) {}

    unsigned md_parsed_type() const {
        std::lock_guard lock(m_mutex);
        return m_md_parsed_type;
    }
    void setMd_parsed_type(unsigned type) {
        std::lock_guard lock(m_mutex);
        m_md_parsed_type = type;
    }
    // The recognised text as it stands after the rule's action, kept in step
    // with later changes of the pass.
    plat::Range match_range() const {
        std::lock_guard lock(m_mutex);
        return m_match_range;
    }
    void setMatch_range(plat::Range range) {
        std::lock_guard lock(m_mutex);
        m_match_range = range;
    }
    // Never filled by the framework's own rules.
    plat::ValueMap list_attributes() const {
        std::lock_guard lock(m_mutex);
        return m_list_attributes;
    }
    void setList_attributes(const plat::ValueMap& attributes) {
        std::lock_guard lock(m_mutex);
        m_list_attributes = attributes;
    }

private:
    mutable std::mutex m_mutex;
    unsigned m_md_parsed_type = KLPMarkdownParsedTypeNone;
    plat::Range m_match_range{0, 0};
    plat::ValueMap m_list_attributes;
};

using KLPMarkdownResultList = QList<std::shared_ptr<KLPMarkdownResult>>;

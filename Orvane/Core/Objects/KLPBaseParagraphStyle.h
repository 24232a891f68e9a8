#pragma once

#include "Platform/Text/ParagraphStyle.h"

#include <QSet>

// Paragraph styles whose class alone carries the kind of line (list type,
// KLPTextAttributes.h); they add no field. Copies, comparisons and archives
// keep the class.
class KLPBaseParagraphStyle : public plat::ParagraphStyleSubclass<KLPBaseParagraphStyle> {
public:
    // A new, empty style of the class for a list type 1 to 5; nullptr for
    // any other value.
    static std::shared_ptr<KLPBaseParagraphStyle> style_for_list_type(unsigned list_type);
    // The list type of a paragraph-style value: 0 for a platform style, for
    // no style and for anything else.
    static unsigned list_type_of(const plat::Value& style);
    // The class names, for the whitelist of archives holding these styles.
    static QSet<QString> archive_class_names();

    virtual unsigned list_type() const { return 0; }
    // True for quotes and code blocks alike.
    bool is_quote() const;

    QString class_name() const override { return QStringLiteral("KLPBaseParagraphStyle"); }
};

// Never made by style_for_list_type; the base of the three list kinds.
class KLPListParagraphStyle
    : public plat::ParagraphStyleSubclass<KLPListParagraphStyle, KLPBaseParagraphStyle> {
public:
    QString class_name() const override { return QStringLiteral("KLPListParagraphStyle"); }
};

class KLPUnorderedListParagraphStyle
    : public plat::ParagraphStyleSubclass<KLPUnorderedListParagraphStyle, KLPListParagraphStyle> {
public:
    unsigned list_type() const override { return 1; }
    QString class_name() const override { return QStringLiteral("KLPUnorderedListParagraphStyle"); }
};

class KLPOrderedListParagraphStyle
    : public plat::ParagraphStyleSubclass<KLPOrderedListParagraphStyle, KLPListParagraphStyle> {
public:
    unsigned list_type() const override { return 2; }
    QString class_name() const override { return QStringLiteral("KLPOrderedListParagraphStyle"); }
};

class KLPCheckboxListParagraphStyle
    : public plat::ParagraphStyleSubclass<KLPCheckboxListParagraphStyle, KLPListParagraphStyle> {
public:
    unsigned list_type() const override { return 3; }
    QString class_name() const override { return QStringLiteral("KLPCheckboxListParagraphStyle"); }
};

class KLPQuoteParagraphStyle
    : public plat::ParagraphStyleSubclass<KLPQuoteParagraphStyle, KLPBaseParagraphStyle> {
public:
    unsigned list_type() const override { return 4; }
    QString class_name() const override { return QStringLiteral("KLPQuoteParagraphStyle"); }
};

class KLPCodeblockParagraphStyle
    : public plat::ParagraphStyleSubclass<KLPCodeblockParagraphStyle, KLPBaseParagraphStyle> {
public:
    unsigned list_type() const override { return 5; }
    QString class_name() const override { return QStringLiteral("KLPCodeblockParagraphStyle"); }
};

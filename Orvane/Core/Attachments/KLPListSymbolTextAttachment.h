#pragma once

#include "Orvane/Core/Attachments/KLPBaseTextAttachment.h"

#include <cstdint>

// The symbol at the start of a list line, followed by a tab: a bullet, a
// number or a checkbox. Its image is the transparent placeholder; what the
// user sees comes from the drawing hook. "indent" is always archived.
class KLPListSymbolTextAttachment : public KLPBaseTextAttachment, public KLPListSymbolTextAttachmentProtocol {
public:
    KLPListSymbolTextAttachment();

    void fill_image() override;
    // "" here; the kinds give their own.
    QString export_symbol() const override;
    std::int64_t list_type() const override { return 0; }

    // The placeholder's bounds, (indent + 1) times as wide.
    plat::Rect attachmentBoundsForTextContainer(const plat::TextContainer* textContainer,
                                                plat::Rect proposedLineFragment, plat::Point glyphPosition,
                                                plat::Index characterIndex) override;

    // 0 when created; only decoding sets it.
    std::int64_t indent() const { return m_indent; }

    QString class_name() const override { return QStringLiteral("KLPListSymbolTextAttachment"); }
    void encodeWithCoder(plat::Coder& coder) const override;
    bool initWithCoder(plat::Coder& coder) override;

protected:
    void setIndent(std::int64_t indent) { m_indent = indent; }

private:
    std::int64_t m_indent = 0;
};

// The symbol of a checkbox list line; created unchecked.
class KLPCheckboxTextAttachment : public KLPListSymbolTextAttachment {
public:
    // "<base description> 1" when checked, "... 0" otherwise.
    QString description() const override;
    // A picture of the symbol as drawn in a light text view.
    plat::Image klp_image() const override;
    // "[x]" when checked, else "[ ]".
    QString export_symbol() const override;
    std::int64_t list_type() const override { return 3; }
    std::optional<KLPAttachmentPicture> klp_picture(plat::Rect glyph,
                                                    const KLPAttachmentAppearance& appearance) override;

    bool check_status() const { return m_check_status; }
    void setCheck_status(bool checked) { m_check_status = checked; }

    QString class_name() const override { return QStringLiteral("KLPCheckboxTextAttachment"); }
    void encodeWithCoder(plat::Coder& coder) const override;
    bool initWithCoder(plat::Coder& coder) override;

private:
    bool m_check_status = false;
};

// The symbol of an ordered list line: its number, drawn and exported.
class KLPNumberTextAttachment : public KLPListSymbolTextAttachment {
public:
    // "<base description> <number>"
    QString description() const override;
    // The number in decimal, without a dot.
    QString export_symbol() const override;
    std::int64_t list_type() const override { return 2; }
    std::optional<KLPAttachmentPicture> klp_picture(plat::Rect glyph,
                                                    const KLPAttachmentAppearance& appearance) override;

    std::int64_t number() const { return m_number; }
    void setNumber(std::int64_t number) { m_number = number; }

    // `object` as a number symbol, when it is one. List lines hold the
    // three kinds of symbol, told apart by their exact class without a
    // search of the class tree (a cast from a sibling kind reads all of
    // it); anything else is cast.
    static std::shared_ptr<KLPNumberTextAttachment> of(const std::shared_ptr<plat::Object>& object);

    QString class_name() const override { return QStringLiteral("KLPNumberTextAttachment"); }
    void encodeWithCoder(plat::Coder& coder) const override;
    bool initWithCoder(plat::Coder& coder) override;

private:
    std::int64_t m_number = 0;
};

// The bullet of an unordered list line. No state of its own.
class KLPDashTextAttachment : public KLPListSymbolTextAttachment {
public:
    // "-"
    QString export_symbol() const override;
    std::int64_t list_type() const override { return 1; }
    std::optional<KLPAttachmentPicture> klp_picture(plat::Rect glyph,
                                                    const KLPAttachmentAppearance& appearance) override;

    QString class_name() const override { return QStringLiteral("KLPDashTextAttachment"); }
};

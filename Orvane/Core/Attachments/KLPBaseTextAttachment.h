#pragma once

#include "Orvane/Core/Attachments/KLPAttachmentDrawing.h"
#include "Orvane/Core/Protocols/KLPAttachmentProtocols.h"
#include "Platform/Text/TextAttachment.h"

#include <mutex>
#include <optional>

// The root of every attachment inside a note's text. Each class of the tree
// is archived under its own name with its own keys (they are part of the
// note file format); this one writes only its guid, "klp_attachment_guid",
// and never the platform attachment's own image, bounds or file, so every
// kind that needs a file keeps it under a key of its own.
//
// A new attachment has a guid; a decoded one keeps the archived guid or gets
// a new one when the archive has none. Unarchived state (placeholder image,
// the picture of an image file) is rebuilt on creation and after decoding.
//
// A new attachment draws its guid when it is first read, from any thread:
// the passes make thousands of list symbols and rules that nobody asks for
// one. A copy carries the original's guid (drawn for both if it was not
// yet), and a guid set, even an empty one, is never drawn over.
class KLPBaseTextAttachment : public plat::TextAttachment, public KLPBaseTextAttachmentProtocol {
public:
    KLPBaseTextAttachment();
    // Hands the wrapper to the platform attachment only; the kinds that hold
    // files keep theirs under their own key.
    explicit KLPBaseTextAttachment(std::shared_ptr<plat::FileWrapper> wrapper);
    KLPBaseTextAttachment(const KLPBaseTextAttachment& other);
    KLPBaseTextAttachment& operator=(const KLPBaseTextAttachment& other);
    ~KLPBaseTextAttachment() override;

    // KLPBaseTextAttachmentProtocol. The base draws klp_picture on the
    // current canvas, holds no file, has no picture for export, and ignores
    // theme and colour changes.
    void klp_attachment_did_change() override;
    void klp_draw_attachment(plat::Rect rect, KLPTextViewProtocol& text_view) override;
    std::shared_ptr<plat::FileWrapper> klp_file_wrapper() const override;
    plat::Image klp_image() const override;
    plat::Image dummy_image() const override;
    void klp_updated_theme() override {}
    void klp_updated_color() override {}
    QString klp_attachment_guid() const override;
    void setKlp_attachment_guid(const QString& guid) override;

    // Sets a new guid when the current one is empty.
    void klp_attachment_guid_init();

    // The picture of a self-drawn kind for a glyph rectangle, or nothing for
    // kinds that are not drawn this way (what klp_draw_attachment draws).
    virtual std::optional<KLPAttachmentPicture> klp_picture(plat::Rect glyph,
                                                            const KLPAttachmentAppearance& appearance);

    // Object, Coding
    QString class_name() const override { return QStringLiteral("KLPBaseTextAttachment"); }
    // "<class name> <guid>"
    QString description() const override;
    void encodeWithCoder(plat::Coder& coder) const override;
    bool initWithCoder(plat::Coder& coder) override;

private:
    // The guid once drawn or set; m_guid_settled runs the draw at most once.
    mutable std::once_flag m_guid_settled;
    mutable QString m_guid;
};

// The placeholder image "1x1trasp" (a null image when the framework lacks it).
plat::Image klp_placeholder_image();

// Coding of an optional string: written only when set, read back as nothing
// when absent (an empty string stays an empty string).
void klp_encode_optional_string(plat::Coder& coder, const QString& key, const std::optional<QString>& value);
std::optional<QString> klp_decode_optional_string(plat::Coder& coder, const QString& key);

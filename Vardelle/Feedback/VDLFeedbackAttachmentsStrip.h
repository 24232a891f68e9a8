#pragma once

#include "Platform/Text/Image.h"
#include "Platform/UI/View.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace plat {
class ScrollView;
} // namespace plat

class VDLFeedbackChatVM;
struct VDLFeedbackAttachment;

// The attachments waiting for the next message, as 36-point thumbnails in
// a horizontal strip, then the count out of six (orange at the limit). A
// click on a thumbnail removes that attachment.
class VDLFeedbackAttachmentsStrip : public plat::View {
public:
    static constexpr double Height = 40;
    static constexpr double Cell = 36;
    static constexpr double CellSpacing = 4;

    // One thumbnail; its index is the attachment's place in `pending`.
    class Thumbnail : public plat::View {
    public:
        enum class Kind { Video, Archive, Picture, Document };
        Thumbnail(std::weak_ptr<VDLFeedbackChatVM> model, const VDLFeedbackAttachment& attachment,
                  qsizetype index);
        QString class_name() const override { return QStringLiteral("VDLFeedbackThumbnail"); }
        Kind kind() const { return m_kind; }
        qsizetype index() const { return m_index; }
        void mouseDown(const plat::Event& e) override;
        void mouseUp(const plat::Event& e) override;
        void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override;

    private:
        std::weak_ptr<VDLFeedbackChatVM> m_model;
        qsizetype m_index;
        Kind m_kind;
        std::optional<plat::Image> m_preview;
        QString m_duration;
    };

    static std::shared_ptr<VDLFeedbackAttachmentsStrip> make(std::shared_ptr<VDLFeedbackChatVM> model);
    QString class_name() const override { return QStringLiteral("VDLFeedbackAttachmentsStrip"); }

    void refresh();
    const std::vector<std::shared_ptr<Thumbnail>>& thumbnails() const { return m_thumbnails; }
    // The counter as shown ("2/6"), and whether it is at the limit (orange).
    QString counter_text() const;
    bool counter_at_limit() const;
    plat::Rect counter_rect() const { return m_counter; }
    // The tooltip of a thumbnail: name, size, duration of a video, note.
    static QString tooltip(const VDLFeedbackAttachment& attachment);

    void layout() override;
    void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override;

private:
    explicit VDLFeedbackAttachmentsStrip(std::shared_ptr<VDLFeedbackChatVM> model);

    std::shared_ptr<VDLFeedbackChatVM> m_model;
    std::shared_ptr<plat::ScrollView> m_scroll;
    std::shared_ptr<plat::View> m_row;
    std::vector<std::shared_ptr<Thumbnail>> m_thumbnails;
    plat::Rect m_counter;
};

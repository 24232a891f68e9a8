#pragma once

#include "Platform/UI/View.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class VDLFeedbackAttachmentsStrip;
class VDLFeedbackChatVM;
class VDLFeedbackComposer;
class VDLFeedbackHistoryView;
class VDLFeedbackIntroCard;
class VDLFeedbackNoticeBanner;
class VDLFeedbackQueue;
class VDLFeedbackSentWith;
class VDLFeedbackVideoRows;

// The content of the feedback window, top to bottom: the intro card (until
// dismissed for good), the history of sent messages, a row per video being
// compressed, the attachments waiting to go, the notice about attachments,
// what goes with a message (until the first is sent), and the composer. Every piece is drawn from the
// conversation model and calls it; the palette keeps only whether a drag hovers over it. Drops of files,
// pictures, links and movies anywhere on it go to the model, and its context menu clears the conversation.
// Main thread only.
class VDLFeedbackPaletteRoot : public plat::View {
public:
    static constexpr double Padding = 10;
    static constexpr double Spacing = 8;
    static constexpr double MinWidth = 280;
    static constexpr double MinHeight = 360;
    static inline const QString IntroDismissedKey = QStringLiteral("VDLFeedbackIntroDismissed");
    static inline const QString ClearTitle = QStringLiteral("Clear Conversation");

    // On the process's conversation model and outbox.
    static std::shared_ptr<VDLFeedbackPaletteRoot> make();
    static std::shared_ptr<VDLFeedbackPaletteRoot> make(std::shared_ptr<VDLFeedbackChatVM> model,
                                                        std::shared_ptr<VDLFeedbackQueue> queue);
    ~VDLFeedbackPaletteRoot() override;
    QString class_name() const override { return QStringLiteral("VDLFeedbackPaletteRoot"); }

    const std::shared_ptr<VDLFeedbackIntroCard>& intro() const { return m_intro; }
    const std::shared_ptr<VDLFeedbackHistoryView>& history() const { return m_history; }
    const std::shared_ptr<VDLFeedbackVideoRows>& video_rows() const { return m_videos; }
    const std::shared_ptr<VDLFeedbackAttachmentsStrip>& strip() const { return m_strip; }
    const std::shared_ptr<VDLFeedbackNoticeBanner>& banner() const { return m_banner; }
    const std::shared_ptr<VDLFeedbackSentWith>& sent_with() const { return m_sent_with; }
    const std::shared_ptr<VDLFeedbackComposer>& composer() const { return m_composer; }
    bool drop_targeted() const { return m_drop_targeted; }
    bool intro_dismissed() const { return m_intro_dismissed; }
    // The intro card's close button: gone now and in later runs.
    void dismiss_intro();

    void layout() override;
    void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override;
    void drawOverlay(plat::GraphicsContext& context, const plat::Rect& dirty) override;
    std::shared_ptr<plat::Menu> menuForEvent(const plat::Event& e) override;
    plat::DragOperations draggingEntered(plat::DraggingInfo& info) override;
    plat::DragOperations draggingUpdated(plat::DraggingInfo& info) override;
    void draggingExited(plat::DraggingInfo* info) override;
    bool performDragOperation(plat::DraggingInfo& info) override;
    void draggingEnded(plat::DraggingInfo& info) override;

private:
    VDLFeedbackPaletteRoot(std::shared_ptr<VDLFeedbackChatVM> model, std::shared_ptr<VDLFeedbackQueue> queue);
    void build();
    void refresh();
    // Each piece is shown only while it has something to show.
    void show_pieces();
    void set_drop_targeted(bool on);

    std::shared_ptr<VDLFeedbackChatVM> m_model;
    std::shared_ptr<VDLFeedbackQueue> m_queue;
    std::shared_ptr<VDLFeedbackIntroCard> m_intro;
    std::shared_ptr<VDLFeedbackHistoryView> m_history;
    std::shared_ptr<VDLFeedbackVideoRows> m_videos;
    std::shared_ptr<VDLFeedbackAttachmentsStrip> m_strip;
    std::shared_ptr<VDLFeedbackNoticeBanner> m_banner;
    std::shared_ptr<VDLFeedbackSentWith> m_sent_with;
    std::shared_ptr<VDLFeedbackComposer> m_composer;
    std::vector<std::uint64_t> m_observers;
    bool m_drop_targeted = false;
    bool m_intro_dismissed = false;
};

#pragma once

#include "Platform/UI/View.h"
#include "Vardelle/Feedback/VDLFeedbackTypes.h"

#include <QString>

#include <functional>
#include <memory>

namespace plat {
class Button;
class Font;
class TextView;
} // namespace plat

// One sent message of the feedback history, at the trailing edge: its
// bubble (paler when it failed), the status line (attachment count, time,
// delivery state), the reason when there is one, and for a failed message
// that can still go, Retry, Send text only (with attachments) and Back to
// the composer. The three texts can be selected and copied; the status
// line's paperclip and hourglass are drawn as symbols, which need no font
// to have them.
class VDLFeedbackMessageRow : public plat::View {
public:
    static constexpr double BubbleInsetX = 9;
    static constexpr double BubbleInsetY = 6;
    static constexpr double PartSpacing = 2;
    static inline const QString NoText = QStringLiteral("(no text)");

    struct Actions {
        std::function<void()> retry;
        std::function<void()> text_only;
        std::function<void()> back;
    };
    // `can_retry` and `has_attachments` are the model's answers for the
    // entry; the actions show only for a failed entry that can be retried.
    static std::shared_ptr<VDLFeedbackMessageRow> make(const VDLFeedbackEntry& entry, bool can_retry,
                                                       bool has_attachments, Actions actions);
    QString class_name() const override { return QStringLiteral("VDLFeedbackMessageRow"); }

    const VDLFeedbackEntry& entry() const { return m_entry; }
    // What each part shows.
    QString bubble_text() const;
    QString status_text() const;
    static QString status_tag(const VDLFeedbackEntry& entry);
    // The bubble's fill opacity: paler for a failed message.
    double bubble_opacity() const { return m_entry.ok == false ? 0.45 : 0.9; }
    plat::Rect bubble_rect() const { return m_bubble; }
    // The selectable texts: the bubble's, the status line (its marks as
    // symbol pictures) and the reason (null without one).
    const std::shared_ptr<plat::TextView>& bubble_view() const { return m_bubble_view; }
    const std::shared_ptr<plat::TextView>& status_view() const { return m_status_view; }
    const std::shared_ptr<plat::TextView>& error_view() const { return m_error_view; }
    // The retry actions; null when not shown.
    const std::shared_ptr<plat::Button>& retry_button() const { return m_retry; }
    const std::shared_ptr<plat::Button>& text_only_button() const { return m_text_only; }
    const std::shared_ptr<plat::Button>& back_button() const { return m_back; }

    double height_for_width(double width) const;
    void layout() override;
    void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override;

private:
    VDLFeedbackMessageRow() = default;
    struct Geometry {
        plat::Rect bubble, status, error, actions;
        double height = 0;
    };
    Geometry measure(double width) const;

    VDLFeedbackEntry m_entry;
    plat::Rect m_bubble;
    plat::Rect m_status;
    plat::Rect m_error;
    std::shared_ptr<plat::TextView> m_bubble_view;
    std::shared_ptr<plat::TextView> m_status_view;
    std::shared_ptr<plat::TextView> m_error_view;
    std::shared_ptr<plat::Button> m_retry;
    std::shared_ptr<plat::Button> m_text_only;
    std::shared_ptr<plat::Button> m_back;
};

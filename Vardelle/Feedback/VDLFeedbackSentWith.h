#pragma once

#include "Platform/UI/View.h"

#include <memory>

namespace plat {
class Button;
class TextView;
} // namespace plat

class VDLFeedbackChatVM;

// Above the composer until the first message is sent: one line saying what
// goes with a message besides its text and attachments, and "Show All…",
// which shows the whole report the draft would leave as.
class VDLFeedbackSentWith : public plat::View {
public:
    static inline const QString ShowAllTitle = QStringLiteral("Show All…");

    static std::shared_ptr<VDLFeedbackSentWith> make(std::shared_ptr<VDLFeedbackChatVM> model);
    QString class_name() const override { return QStringLiteral("VDLFeedbackSentWith"); }

    const std::shared_ptr<plat::TextView>& text_view() const { return m_text; }
    const std::shared_ptr<plat::Button>& show_all_button() const { return m_show_all; }
    double height_for_width(double width) const;
    void layout() override;

private:
    explicit VDLFeedbackSentWith(std::shared_ptr<VDLFeedbackChatVM> model);
    void show_all();

    std::shared_ptr<VDLFeedbackChatVM> m_model;
    std::shared_ptr<plat::TextView> m_text;
    std::shared_ptr<plat::Button> m_show_all;
};

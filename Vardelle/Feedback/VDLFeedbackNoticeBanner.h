#pragma once

#include "Platform/UI/View.h"

#include <memory>

namespace plat {
class Button;
class TextView;
} // namespace plat

class VDLFeedbackChatVM;

// The model's latest notice about attachments (a refusal, a conversion, the
// limit), selectable, with a close button that clears it.
class VDLFeedbackNoticeBanner : public plat::View {
public:
    static constexpr double Inset = 6;

    static std::shared_ptr<VDLFeedbackNoticeBanner> make(std::shared_ptr<VDLFeedbackChatVM> model);
    QString class_name() const override { return QStringLiteral("VDLFeedbackNoticeBanner"); }

    void refresh();
    QString text() const;
    const std::shared_ptr<plat::Button>& close_button() const { return m_close; }
    const std::shared_ptr<plat::TextView>& text_view() const { return m_text; }
    double height_for_width(double width) const;
    void layout() override;
    void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override;

private:
    explicit VDLFeedbackNoticeBanner(std::shared_ptr<VDLFeedbackChatVM> model);
    static double text_width(double width);

    std::shared_ptr<VDLFeedbackChatVM> m_model;
    std::shared_ptr<plat::Button> m_close;
    std::shared_ptr<plat::TextView> m_text;
};

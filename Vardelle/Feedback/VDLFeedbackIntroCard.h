#pragma once

#include "Platform/UI/View.h"

#include <QString>

#include <functional>
#include <memory>

namespace plat {
class Button;
} // namespace plat

// The card at the top of the feedback palette that says what the window is
// for, with a close button that dismisses it (the palette keeps that).
class VDLFeedbackIntroCard : public plat::View {
public:
    static inline const QString TitleText = QStringLiteral("Send us your feedback");
    static inline const QString LineText = QStringLiteral("Found a bug or have an idea? Tell us here.");
    static constexpr double Inset = 9;

    static std::shared_ptr<VDLFeedbackIntroCard> make(std::function<void()> dismissed);
    QString class_name() const override { return QStringLiteral("VDLFeedbackIntroCard"); }

    double height_for_width(double width) const;
    const std::shared_ptr<plat::Button>& close_button() const { return m_close; }

    void layout() override;
    void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override;

private:
    VDLFeedbackIntroCard() = default;
    double text_width(double width) const;

    std::shared_ptr<plat::Button> m_close;
};

#pragma once

#include "Platform/Text/Image.h"
#include "Platform/UI/View.h"

namespace plat {

// Shows an image, scaled by a rule.
class ImageView : public View {
public:
    enum class Scaling { ProportionallyDown, AxesIndependently, None, ProportionallyUpOrDown };

    explicit ImageView(Rect frame = {});
    QString class_name() const override { return QStringLiteral("ImageView"); }
    static std::shared_ptr<ImageView> imageViewWithImage(const Image& image);

    const Image& image() const { return m_image; }
    void setImage(const Image& image);
    Scaling imageScaling() const { return m_scaling; }
    void setImageScaling(Scaling scaling);
    // Where the image goes in the bounds for the scaling rule (centred).
    Rect imageRect() const;

    Size intrinsicContentSize() const override;
    void drawRect(GraphicsContext& context, const Rect& dirty) override;

private:
    Image m_image;
    Scaling m_scaling = Scaling::ProportionallyDown;
};

} // namespace plat

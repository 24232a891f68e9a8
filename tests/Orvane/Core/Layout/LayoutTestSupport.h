#pragma once

// A text view over KLPLayoutManager as the editor builds it: a storage, the
// layout manager and a KLPTextContainer, shown by a platform text view with
// a container inset, and the protocol answers the layout manager reads
// (origin, inset, selection, note and link colours). Drawn into a bitmap at
// one pixel per point. Needs a QGuiApplication.

#include "Orvane/Core/Formatting/KLPMarkdownDummyTextView.h"
#include "Orvane/Core/Layout/KLPLayoutManager.h"
#include "Orvane/Core/Layout/KLPTextContainer.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/TextView.h"

#include <memory>

class LaidOutTextView : public KLPMarkdownDummyTextView,
                        public std::enable_shared_from_this<LaidOutTextView> {
public:
    static constexpr double kInsetX = 20;
    static constexpr double kInsetY = 10;

    static std::shared_ptr<LaidOutTextView> make(const plat::AttributedString& text, double width = 400,
                                                 double height = 600) {
        auto view = std::make_shared<LaidOutTextView>();
        view->storage_ = std::make_shared<plat::TextStorage>(text);
        view->layout = std::make_shared<KLPLayoutManager>();
        view->container = std::make_shared<KLPTextContainer>(
            plat::Size{width - 2 * kInsetX, plat::TextContainer::LargestSize});
        view->layout->addTextContainer(view->container);
        view->layout->replaceTextStorage(view->storage_);
        view->ns_view = std::make_shared<plat::TextView>(plat::Rect{0, 0, width, height}, view->container);
        view->ns_view->setTextContainerInset({kInsetX, kInsetY});
        view->setStorage(view->storage_);
        view->layout->setLayout_text_view(view);
        return view;
    }

    std::shared_ptr<plat::TextStorage> storage_;
    std::shared_ptr<KLPLayoutManager> layout;
    std::shared_ptr<KLPTextContainer> container;
    std::shared_ptr<plat::TextView> ns_view;
    plat::Range selection{0, 0};
    std::optional<plat::Color> note_color;
    std::optional<plat::Color> link_color;

    QString klp_guid() override { return QStringLiteral("LAYOUT-TEST-VIEW"); }
    std::shared_ptr<plat::TextContainer> klp_textContainer() const override { return container; }
    std::shared_ptr<KLPLayoutManager> klp_layoutManager() const override { return layout; }
    void klp_invalidate_display_for_character_range(plat::Range range) override {
        layout->invalidateDisplayForCharacterRange(range);
    }
    std::shared_ptr<plat::TextView> klp_ns_text_view() const override { return ns_view; }
    plat::Range klp_selected_range() const override { return selection; }
    void klp_set_selected_range(plat::Range range) override { selection = klp_cap_range(range); }
    std::optional<plat::Color> klp_color_preference() const override { return note_color; }
    std::optional<plat::Color> klp_link_color_preference() const override { return link_color; }
    double klp_top_inset() const override { return ns_view->textContainerInset().height; }
    plat::Point klp_textContainerOrigin() const override { return ns_view->textContainerOrigin(); }
    plat::Rect klp_bounds() const override { return ns_view->bounds(); }

    // The whole view drawn at one pixel per point.
    std::unique_ptr<plat::BitmapContext> render() {
        auto bitmap = ns_view->bitmapImageRepForCachingDisplayInRect(ns_view->bounds(), 1);
        ns_view->cacheDisplayInRect(ns_view->bounds(), *bitmap);
        bitmap->finish();
        return bitmap;
    }
};

namespace layout_test {

// Channels of a 0xAARRGGBB pixel.
inline int red(std::uint32_t p) {
    return int((p >> 16) & 0xff);
}
inline int green(std::uint32_t p) {
    return int((p >> 8) & 0xff);
}
inline int blue(std::uint32_t p) {
    return int(p & 0xff);
}
// Whether a pixel is within `tolerance` of a colour, channel by channel.
// A translucent colour is compared as drawn over the white background.
inline bool near_color(std::uint32_t p, const plat::Color& c, int tolerance = 8) {
    const auto rgba = c.rgba();
    if (!rgba)
        return false;
    const auto channel = [&](double v) {
        return int(std::lround((v * rgba->alpha + (1 - rgba->alpha)) * 255));
    };
    return std::abs(red(p) - channel(rgba->red)) <= tolerance &&
           std::abs(green(p) - channel(rgba->green)) <= tolerance &&
           std::abs(blue(p) - channel(rgba->blue)) <= tolerance;
}
// How many pixels `inked` looks at in `rect`.
inline int pixel_count(plat::Rect rect) {
    return (int(rect.max_y()) - int(rect.y())) * (int(rect.max_x()) - int(rect.x()));
}
// How many pixels inside `rect` (points) differ from white by more than a
// little: what was drawn there.
inline int inked(plat::BitmapContext& bitmap, plat::Rect rect) {
    int count = 0;
    for (int y = int(rect.y()); y < int(rect.max_y()); ++y)
        for (int x = int(rect.x()); x < int(rect.max_x()); ++x) {
            const std::uint32_t p = bitmap.pixelAt(x, y);
            if (red(p) < 235 || green(p) < 235 || blue(p) < 235)
                ++count;
        }
    return count;
}

} // namespace layout_test

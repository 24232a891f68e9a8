#pragma once

#include "Vardelle/ViewKit/TNDView.h"

#include "Platform/Layers/TextLayer.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/Text/Image.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The root layer that a hosting view carries. It resizes, without animation,
// those kit sublayers that are width- and height-sizable.
class TNDHostView : public TNDView {
public:
    void setup() override;
    void bounds_changed() override;
    // Sublayers that follow the host by their masks do so without animation.
    void resizeSublayersWithOldSize(plat::Size old_size) override;
};

// A layer that reports the pointer hovering it, when enable_hover is on.
class TNDOverView : public TNDView {
public:
    bool hovering = false;
    std::function<void(TNDOverView&, bool)> hover_block;
    bool enable_hover = false;

    virtual void set_hover(bool hover);

    bool accepts_hover(const TNDEvent&) override { return enable_hover; }
    void mouse_entered(const TNDEvent&) override { set_hover(true); }
    void mouse_exited(const TNDEvent&) override { set_hover(false); }
};

enum class tnd_drag : std::uint8_t { free = 0, vertical = 1, horizontal = 2 };

class TNDDragView;

class TNDDragViewProtocol {
public:
    virtual ~TNDDragViewProtocol() = default;
    virtual void drag_view_moved(TNDDragView& view) = 0;
};

// A layer that the user drags inside its superlayer (scroll knobs).
class TNDDragView : public TNDView {
public:
    plat::Point my_startDragPoint;
    plat::Point my_previousDragPoint;
    tnd_drag drag_type = tnd_drag::free;
    bool canDragOutOfSuperYiew = false;
    std::function<void(TNDDragView&)> dragged_block;
    std::weak_ptr<TNDDragViewProtocol> drag_delegatex;

    // Keeps a proposed origin inside the superlayer unless
    // canDragOutOfSuperYiew; a view larger than its superlayer is held at the
    // (negative) far limit.
    virtual plat::Point clamp_origin(plat::Point origin) const;

    bool accepts_drag(const TNDEvent&) override { return true; }
    void drag_began(const TNDEvent& e) override;
    void mouse_dragged(const TNDEvent& e) override;
};

// Shows an image through its contents.
class TNDImageView : public TNDView {};

// Shows `darkmode_image` in dark mode when set, `image` otherwise.
class TNDDarkModeImageView : public TNDView {
public:
    plat::Image image;
    plat::Image darkmode_image;
    void appearance_changed() override;
};

class TNDTextLayer : public plat::TextLayer {
public:
    static std::shared_ptr<TNDTextLayer> layer() { return std::make_shared<TNDTextLayer>(); }
    // The string with its font (the system font of 11 points when the layer
    // has none); empty when there is no text.
    virtual plat::AttributedString attributed_string() const;
};

// A one-line label on a text layer that fills it; black text in light mode,
// white in dark mode, unless custom_color. Callers set the text and its
// alignment on text_layer.
class TNDLabelView : public TNDView {
public:
    TNDLabelView();
    bool custom_color = false;
    std::shared_ptr<TNDTextLayer> text_layer;

    virtual void setup_label();
    virtual void constrain_text_layer();
    virtual void apply_text_color();

    void refresh_dark_mode() override;
    void update_scale_and_appearance() override;

protected:
    void finish_init() override;
};

class TNDViewController;

class TNDViewControllerView : public TNDView {
public:
    std::weak_ptr<TNDViewController> controller;
    void appearance_changed() override;
};

// A plain controller object with a kit view of its own, created on first use.
class TNDViewController : public std::enable_shared_from_this<TNDViewController> {
public:
    virtual ~TNDViewController() = default;
    std::vector<std::shared_ptr<TNDViewController>> controllers;
    const std::shared_ptr<TNDViewControllerView>& view();

private:
    std::shared_ptr<TNDViewControllerView> m_view;
};

// Holds no state and does nothing; kept as the name animations are grouped under.
class TNDAnimator {};

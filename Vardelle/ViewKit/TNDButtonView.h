#pragma once

#include "Vardelle/ViewKit/TNDLeafViews.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace plat {
class Menu;
}

enum class button_type : std::uint8_t { standard = 0, toggle = 1 };
// A button shows `mixed` while it is pressed.
enum class button_status : std::uint8_t { off = 0, mixed = 1, on = 2 };

// The kit's push and toggle button: a base layer, an overlay that darkens
// while pressed or on, an optional image layer (one image per status) and an
// optional centred label. Clicks go to click_block, once per press released
// inside the button.
class TNDButtonView : public TNDOverView {
public:
    button_type type = button_type::standard;
    button_status status = button_status::off;
    bool enabled = true;
    button_status cached_status = button_status::off;
    std::function<void(TNDButtonView&)> click_block;
    // When set, draws every status instead of the images.
    std::function<void(TNDButtonView&, TNDView& overlay, button_status)> render_status_block;
    std::shared_ptr<TNDView> base;
    std::shared_ptr<TNDView> overlay;
    bool use_overlay = true;
    bool use_images = false;
    plat::Image image;           // on
    plat::Image mixed_image;     // pressed
    plat::Image alternate_image; // off

    TNDButtonView();

    // Created on first use.
    virtual const std::shared_ptr<TNDImageView>& image_view();
    virtual const std::shared_ptr<TNDLabelView>& label();
    bool has_label() const { return m_label != nullptr; }
    virtual void setup_button();
    virtual void center_label();
    virtual void render_status(button_status status);
    virtual void render_pressed(button_status status);

    // Sets the frame, then centres the label (creating it when needed).
    // Resizes by other roads (constraints, masks) centre an existing label.
    void setFrame(const plat::Rect& frame);
    void boundsDidChange(const plat::Rect& old_bounds) override;

    void set_hover(bool hover) override;
    bool accepts_mouse_down(const TNDEvent&) override { return true; }
    void mouse_down(const TNDEvent& e) override;
    void mouse_up(const TNDEvent& e) override;

protected:
    void finish_init() override;
    void click();

private:
    std::shared_ptr<TNDImageView> m_image_view;
    std::shared_ptr<TNDLabelView> m_label;
};

class TNDPopUpButtonView;

class TNDPopUpButtonViewProtocol {
public:
    virtual ~TNDPopUpButtonViewProtocol() = default;
    virtual std::shared_ptr<plat::Menu> popup_menu(TNDPopUpButtonView& button) = 0;
    // Added to the menu's position.
    virtual plat::Point popup_menu_offset(TNDPopUpButtonView& button) = 0;
};

// A button that, on mouse down, pops up its delegate's menu 5 points below
// the bottom of the hosting view.
class TNDPopUpButtonView : public TNDButtonView {
public:
    std::weak_ptr<TNDPopUpButtonViewProtocol> popupbtn_delegatex;

    virtual void show_menu(const std::shared_ptr<plat::Menu>& menu, const TNDEvent& e);

    void mouse_down(const TNDEvent& e) override;
    void mouse_up(const TNDEvent& e) override;
    void render_pressed(button_status) override {}
};

#pragma once

#include "Platform/Layers/AffineTransform.h"
#include "Platform/Layers/TimingFunction.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/View.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace plat {
class ImageView;
class Layer;
class TrackingArea;
} // namespace plat

class VDLNotesHeaderView;

// What the header asks of the list it sits on; held weakly.
class VDLNotesHeaderViewProtocol {
public:
    virtual ~VDLNotesHeaderViewProtocol() = default;
    virtual void header_search_opened(VDLNotesHeaderView& header) = 0;
    virtual void header_search_changed(VDLNotesHeaderView& header, const QString& text) = 0;
    // Sent once per close, before any closing animation runs.
    virtual void header_search_closed(VDLNotesHeaderView& header) = 0;
    virtual void header_new_note(VDLNotesHeaderView& header) = 0;
    virtual int header_note_count(VDLNotesHeaderView& header) = 0;
    virtual bool header_sort_enabled(VDLNotesHeaderView& header) = 0;
    virtual void header_sort_changed(VDLNotesHeaderView& header) = 0;
};

// The clickable box around the title and its chevron.
class VDLHeaderTitleView : public plat::View {
public:
    QString class_name() const override { return QStringLiteral("VDLHeaderTitleView"); }
    std::function<void()> click_handler;
    void mouseDown(const plat::Event&) override {
        if (click_handler)
            click_handler();
    }
    void resetCursorRects() override;
};

// The search text: takes the focus only while shown and editable.
class VDLHeaderSearchField : public plat::TextField {
public:
    QString class_name() const override { return QStringLiteral("VDLHeaderSearchField"); }
    bool acceptsFirstResponder() const override;
};

// A round hover button of the header: a faint circle behind its image while
// the pointer is over it or it is pressed.
class VDLHeaderButton : public plat::Button {
public:
    VDLHeaderButton();
    QString class_name() const override { return QStringLiteral("VDLHeaderButton"); }

    bool dark_background = false;
    bool hovered = false;
    std::shared_ptr<plat::TrackingArea> tracking_area;
    bool pressed = false;

    // The circle's colour now; no colour while neither hovered nor pressed.
    std::optional<plat::Color> circle_color() const;

    void updateTrackingAreas() override;
    void mouseEntered(const plat::Event& e) override;
    void mouseExited(const plat::Event& e) override;
    void mouseDown(const plat::Event& e) override;
    void resetCursorRects() override;
    void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override;
};

// The band above the note list: the title with the title menu (note count,
// order, starred first), a new-note button and a search button that turns
// the title into a capsule-shaped search field with an animation. The list
// controller is its delegate. Main thread only.
class VDLNotesHeaderView : public plat::View, public plat::MenuDelegate, public plat::TextFieldDelegate {
public:
    VDLNotesHeaderView();
    ~VDLNotesHeaderView() override;
    QString class_name() const override { return QStringLiteral("VDLNotesHeaderView"); }

    static constexpr double kBandHeight = 52;

    std::weak_ptr<VDLNotesHeaderViewProtocol> delegate;
    QString title;
    bool dark_mode = false;
    std::shared_ptr<VDLHeaderTitleView> title_container;
    std::shared_ptr<plat::TextField> title_label;
    std::shared_ptr<plat::TextField> chevron_view;
    std::shared_ptr<plat::Menu> title_menu;
    std::shared_ptr<plat::MenuItem> count_item;
    std::vector<std::shared_ptr<plat::MenuItem>> sort_items;
    std::shared_ptr<plat::MenuItem> starred_first_item;
    std::shared_ptr<VDLHeaderButton> add_button;
    std::shared_ptr<VDLHeaderButton> search_button;
    std::shared_ptr<plat::View> search_container;
    std::shared_ptr<plat::View> pill_view;
    std::shared_ptr<plat::TextField> search_icon;
    std::shared_ptr<VDLHeaderSearchField> search_field;
    std::shared_ptr<plat::Button> clear_button;
    // The animated layers of the pill and of the title box: the views draw
    // with their presented opacity.
    std::shared_ptr<plat::Layer> pill_layer;
    std::shared_ptr<plat::Layer> title_layer;

    // The two curves, made once.
    static const plat::TimingFunction& pill_curve();
    static const plat::TimingFunction& title_curve();
    plat::AffineTransform pill_shrunk_transform() const;
    plat::AffineTransform title_shrunk_transform() const;

    void set_title(const QString& text);
    void apply_colors();
    void show_search(bool animated);
    void hide_search(bool animated);
    // Closes the search field after its search was ended elsewhere (a new
    // note clears it): the title and its menu come back, the delegate is
    // not told and the focus stays where it is.
    void dismiss_search();
    void set_search_text(const QString& text, bool notify);
    QString search_text() const;
    bool is_search_editing() const;
    void clear_search();
    void show_title_menu();
    void update_title_menu();
    void sort_chosen(plat::UserInterfaceItem* sender);
    void toggle_starred_first();
    void toggle_search();
    void refresh_cursor_rects();

    // --- plat
    // Points the buttons, menu items and field at this header (once).
    void wire();

    void layout() override;
    void viewDidMoveToWindow() override;
    void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override;
    void viewDidChangeEffectiveAppearance() override;
    void menuWillOpen(plat::Menu& menu) override;
    void controlTextDidChange(plat::TextField& field) override;
    bool control_textView_doCommandBySelector(plat::TextField& field, const QString& selector) override;

private:
    void setup();
    void finish_hide(bool was_editing);
    void complete_hide();
    void search_text_changed();
    void update_clear_button();
    std::shared_ptr<VDLNotesHeaderView> self();
    void redraw_during(double seconds);
    void redraw_frame();

    bool m_wired = false;
    // True while hide_search runs: the close it tells of is its own.
    bool m_hiding = false;
    double m_redraw_until = 0;
};

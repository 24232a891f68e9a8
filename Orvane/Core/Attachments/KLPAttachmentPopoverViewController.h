#pragma once

#include "Platform/Text/AttributedString.h"
#include "Platform/UI/ViewController.h"

#include <functional>

namespace plat {
class Button;
class Popover;
class PopoverDelegate;
class ScrollView;
class TextView;
class UserInterfaceItem;
class View;
} // namespace plat

// The base of the popovers that edit an attachment's text (sticky notes,
// charts, formulas): a flipped root view with a "Save" button and a plain
// text view in a borderless scroll view with a vertical scroller. The
// kinds place the parts and say what Save does; the interface is built
// once, when the view is first asked for.
class KLPAttachmentPopoverViewController : public plat::ViewController {
public:
    QString class_name() const override { return QStringLiteral("KLPAttachmentPopoverViewController"); }

    const std::shared_ptr<plat::TextView>& popover_text_view() const { return m_text_view; }
    const std::shared_ptr<plat::Button>& save_button() const { return m_save_button; }
    // What the Save button does.
    virtual void save(plat::UserInterfaceItem* sender) = 0;

protected:
    // The root view, sized to the preferred content size.
    std::shared_ptr<plat::View> make_root();
    // A rounded "Save" button (localised) at `frame`, sending save().
    void add_save_button(plat::View& root, plat::Rect frame);
    // The scroll view at `frame` (following the root's width and height) with
    // the text view: minimum height 80, growing downwards, as wide as the
    // scroll view, inset `inset`; spell checking and undo on; no rich text,
    // find panel or graphics; `typing` as typing attributes.
    void add_text_area(plat::View& root, plat::Rect frame, plat::Size inset,
                       const plat::AttributeDictionary& typing);

private:
    std::shared_ptr<plat::Button> m_save_button;
    std::shared_ptr<plat::ScrollView> m_scroll_view;
    std::shared_ptr<plat::TextView> m_text_view;
};

// Shows `controller` in a new transient popover anchored under an
// attachment: `glyph` is the attachment's rectangle in `text_view`; the
// anchor starts at its middle and is 32 points wide, the popover below it.
// `closed` runs when that popover closes; `delegate_holder` keeps the
// popover's delegate alive (a popover holds it weakly). Nothing (after a
// log line) when the popover can't be shown.
std::shared_ptr<plat::Popover>
klp_show_attachment_popover(const std::shared_ptr<KLPAttachmentPopoverViewController>& controller,
                            plat::Rect glyph, plat::View& text_view,
                            std::function<void(plat::Popover&)> closed,
                            std::shared_ptr<plat::PopoverDelegate>& delegate_holder);

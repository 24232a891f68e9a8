/*
 * Builds the common parts of the attachment popovers and opens them. A controller puts a Save
 * button and a scrolling plain-text area into its root view; the button sends klp_save: to the
 * controller, whose registered action calls save. The free function then shows the controller in a
 * transient popover next to the glyph and reports its closing through a delegate.
 */
#include "Orvane/Core/Attachments/KLPAttachmentPopoverViewController.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Popover.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/View.h"

#include <limits>

namespace {

// Turns the delegate call into a plain function call; an empty function is allowed and ignored.
class ClosingDelegate : public plat::PopoverDelegate {
public:
    explicit ClosingDelegate(std::function<void(plat::Popover&)> closed) : m_closed(std::move(closed)) {}
    void popoverDidClose(plat::Popover& popover) override {
        if (m_closed)
            m_closed(popover);
    }

private:
    std::function<void(plat::Popover&)> m_closed;
};

} // namespace

// Takes its size from preferredContentSize, which therefore has to be set before the view is
// built.
std::shared_ptr<plat::View> KLPAttachmentPopoverViewController::make_root() {
    const plat::Size size = preferredContentSize();
    return std::make_shared<plat::View>(plat::Rect{0, 0, size.width, size.height});
}

void KLPAttachmentPopoverViewController::add_save_button(plat::View& root, plat::Rect frame) {
    // Weak, because a strong pointer in the controller's own action would keep the controller
    // alive through itself. shared_from_this also requires that a shared_ptr already owns the
    // controller, so this can't be called from a constructor.
    const std::weak_ptr<plat::Responder> weak = shared_from_this();
    m_save_button = plat::Button::buttonWithTitle(KLPLocalizedString(QStringLiteral("Save")),
                                                  QStringLiteral("klp_save:"), shared_from_this());
    m_save_button->setBezelStyle(plat::Button::BezelStyle::Rounded);
    m_save_button->setFrame(frame);
    root.addSubview(m_save_button);
    add_action(QStringLiteral("klp_save:"), [weak](plat::UserInterfaceItem* sender) {
        if (const auto self = std::static_pointer_cast<KLPAttachmentPopoverViewController>(weak.lock()))
            self->save(sender);
    });
}

void KLPAttachmentPopoverViewController::add_text_area(plat::View& root, plat::Rect frame, plat::Size inset,
                                                       const plat::AttributeDictionary& typing) {
    m_scroll_view = std::make_shared<plat::ScrollView>(frame);
    m_scroll_view->setHasVerticalScroller(true);
    m_scroll_view->setHasHorizontalScroller(false);
    m_scroll_view->setAutoresizingMask(plat::ViewWidthSizable | plat::ViewHeightSizable);

    // Lets the text grow downwards without limit while the scroll view scrolls it; the width
    // follows the scroll view instead, as horizontal resizing is off.
    const double huge = std::numeric_limits<double>::max();
    m_text_view = std::make_shared<plat::TextView>(plat::Rect{0, 0, frame.width(), frame.height()});
    m_text_view->setMinSize({0, 80});
    m_text_view->setMaxSize({huge, huge});
    m_text_view->setVerticallyResizable(true);
    m_text_view->setHorizontallyResizable(false);
    m_text_view->setAutoresizingMask(plat::ViewWidthSizable);
    m_text_view->setTextContainerInset(inset);
    m_text_view->setContinuousSpellCheckingEnabled(true);
    m_text_view->setAllowsUndo(true);
    m_text_view->setRichText(false);
    m_text_view->setUsesFindPanel(false);
    m_text_view->setTypingAttributes(typing);
    m_scroll_view->setDocumentView(m_text_view);
    root.addSubview(m_scroll_view);
}

// `glyph` is in the coordinates of `text_view`. The result is null when the popover could not be
// shown, so callers have one case to test. `delegate_holder` is replaced even then, and gives the
// caller a share in the delegate's lifetime.
std::shared_ptr<plat::Popover>
klp_show_attachment_popover(const std::shared_ptr<KLPAttachmentPopoverViewController>& controller,
                            plat::Rect glyph, plat::View& text_view,
                            std::function<void(plat::Popover&)> closed,
                            std::shared_ptr<plat::PopoverDelegate>& delegate_holder) {
    plat::Rect anchor = glyph;
    // Uses the width before the next line overwrites it. A glyph at x 100 and 40 wide gives an
    // anchor from x 120 to 152, with y and height unchanged.
    anchor.origin.x += anchor.width() / 2;
    anchor.size.width = 32;
    auto popover = std::make_shared<plat::Popover>();
    popover->setBehavior(plat::Popover::Behavior::Transient);
    popover->setContentViewController(controller);
    delegate_holder = std::make_shared<ClosingDelegate>(std::move(closed));
    popover->setDelegate(delegate_holder);
    try {
        // Builds the content inside the try block, so that an exception thrown while it is made is
        // logged and ends in null like a failure to show.
        controller->view();
        popover->showRelativeToRect(anchor, &text_view, plat::RectEdge::MaxY);
    } catch (const std::exception& e) {
        KLPLogger::shared().WQMLogError("%s [Line %d] %@", {__func__, __LINE__, QString::fromUtf8(e.what())});
        return nullptr;
    }
    return popover->isShown() ? popover : nullptr;
}

#pragma once

#include "Platform/Foundation/Geometry.h"
#include "Platform/UI/Responder.h"

#include <QString>

#include <any>
#include <memory>
#include <vector>

namespace plat {

class View;
class Window;

// Manages one view, loaded on first use. Sits in the responder chain between
// its view and the view's superview. Controllers are created with
// std::make_shared; a parent owns its children.
class ViewController : public Responder {
public:
    ViewController();
    ~ViewController() override;

    std::shared_ptr<ViewController> shared() {
        return std::static_pointer_cast<ViewController>(shared_from_this());
    }
    QString class_name() const override { return QStringLiteral("ViewController"); }

    // The view, loading it first when needed (loadView, then viewDidLoad,
    // once).
    std::shared_ptr<View> view();
    void setView(const std::shared_ptr<View>& view);
    bool isViewLoaded() const { return m_view != nullptr; }
    // Creates the view; the default makes a plain, empty view. Overrides set
    // it with setView.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}
    virtual void viewDidDisappear() {}
    virtual void viewWillLayout() {}
    virtual void viewDidLayout() {}

    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    const std::any& representedObject() const { return m_represented; }
    void setRepresentedObject(std::any object) { m_represented = std::move(object); }

    // The content size this controller asks for when presented (sheets,
    // popovers); zero when it has no preference.
    Size preferredContentSize() const { return m_preferred_size; }
    void setPreferredContentSize(Size size) { m_preferred_size = size; }

    // --- children
    const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return m_children; }
    // Subclasses may prepare a child before it is added.
    virtual void addChildViewController(const std::shared_ptr<ViewController>& child);
    void insertChildViewController(const std::shared_ptr<ViewController>& child, std::size_t index);
    void removeChildViewControllerAtIndex(std::size_t index);
    void removeFromParentViewController();
    ViewController* parentViewController() const { return m_parent; }

    // --- presentation
    // Shows `controller`'s view in a sheet window attached to this
    // controller's window (a window-modal dialog on Linux). Without a
    // window the sheet is shown as a window of its own.
    void presentViewControllerAsSheet(const std::shared_ptr<ViewController>& controller);
    // Ends a presentation started by this controller.
    void dismissViewController(ViewController* controller);
    // Asks the presenting controller to dismiss this one.
    void dismissController(UserInterfaceItem* sender = nullptr);
    ViewController* presentingViewController() const { return m_presenting; }
    const std::vector<std::shared_ptr<ViewController>>& presentedViewControllers() const {
        return m_presented;
    }
    // The window a sheet presentation made (while presented).
    std::shared_ptr<Window> presentationWindow() const { return m_presentation_window; }

    // Whether viewWillAppear/viewDidAppear ran without a disappearance since.
    bool isAppeared() const { return m_appeared; }

protected:
    Responder* defaultNextResponder() const override;

private:
    friend class View;
    friend class Window;

    // Called by the view when it enters or leaves a window, and by windows
    // when they are shown or hidden.
    void viewDidMoveToWindow();
    void updateAppearance(bool visible);

    std::shared_ptr<View> m_view;
    bool m_loading = false;
    QString m_title;
    std::any m_represented;
    Size m_preferred_size;
    std::vector<std::shared_ptr<ViewController>> m_children;
    ViewController* m_parent = nullptr;
    ViewController* m_presenting = nullptr;
    std::vector<std::shared_ptr<ViewController>> m_presented;
    std::shared_ptr<Window> m_presentation_window;
    bool m_appeared = false;
};

} // namespace plat

#pragma once

#include "Platform/UI/View.h"
#include "Platform/UI/ViewController.h"

#include <QString>

#include <memory>
#include <optional>

// What the kit calls on a child controller once the note store has loaded.
class QVRViewControllerProtocol {
public:
    virtual ~QVRViewControllerProtocol() = default;
    virtual void post_load_interface() = 0;
};

// Told by a controller's root view when its effective appearance changed.
class QVRControllerViewProtocol {
public:
    virtual ~QVRControllerViewProtocol() = default;
    virtual void view_appearance_changed() = 0;
};

class QVRControllerDrawView;

class QVRControllerDrawViewProtocol {
public:
    virtual ~QVRControllerDrawViewProtocol() = default;
    virtual void draw_view(QVRControllerDrawView& view, plat::GraphicsContext& context,
                           const plat::Rect& dirty) = 0;
};

// A flipped view that wants a layer.
class QVRView : public plat::View {
public:
    explicit QVRView(plat::Rect frame = {});
    QString class_name() const override { return QStringLiteral("QVRView"); }
};

// The root view of every QVRViewController.
class QVRControllerView : public QVRView {
public:
    using QVRView::QVRView;
    QString class_name() const override { return QStringLiteral("QVRControllerView"); }

    std::optional<QString> name;
    std::weak_ptr<QVRControllerViewProtocol> view_controller;

    void viewDidChangeEffectiveAppearance() override;
    // Entering a window of another appearance changes the view's appearance.
    void viewDidMoveToWindow() override;
    void remember_appearance() { m_seen_appearance = effectiveAppearance(); }

private:
    std::optional<plat::Appearance> m_seen_appearance;
};

// A root view whose content its delegate draws.
class QVRControllerDrawView : public QVRControllerView {
public:
    using QVRControllerView::QVRControllerView;
    QString class_name() const override { return QStringLiteral("QVRControllerDrawView"); }

    std::weak_ptr<QVRControllerDrawViewProtocol> draw_delegatex;

    void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override;
};

// The base of the application's view controllers: a root view of its own
// class, a dark_mode flag that follows the root view's appearance, and three
// hooks for subclasses. post_load_interface runs down the tree of child
// controllers once its owner calls it.
class QVRViewController : public plat::ViewController,
                          public QVRViewControllerProtocol,
                          public QVRControllerViewProtocol {
public:
    QVRViewController();
    ~QVRViewController() override;
    QString class_name() const override { return QStringLiteral("QVRViewController"); }

    bool dark_mode = false;

    // Subclasses build their subviews here.
    virtual void load_interface() {}
    // Reaches every child that takes it, in order; overrides call the base first.
    void post_load_interface() override;
    // Runs after dark_mode has its new value; subclasses apply their colours.
    virtual void dark_mode_changed() {}
    virtual bool is_dark();

    void view_appearance_changed() override;

    void loadView() override;
    void viewDidLoad() override;
};

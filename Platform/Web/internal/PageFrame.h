#pragma once

// The widget that shows a page in a window: the page's QWebEngineView in a
// native window of its own, embedded in the window's canvas. Part of the
// engine module; private to Platform/Web.
//
// Qt draws a page's widget with the GPU. Windows are composed in memory
// (the cheapest way to start and to draw text), and a page's widget that
// joined one directly would make Qt recreate that whole window for GPU
// composition: the window flickers, loses its surface and keeps paying for
// the GPU road afterwards. In a window of its own the page is composed by
// the GPU alone, as a native child of the canvas's window, which never
// changes.

#include <QPointer>
#include <QWidget>

class QWebEngineView;

namespace plat::web {

class PageFrame final : public QWidget {
public:
    // Takes `view` over. The frame joins a canvas later (attach_native_widget).
    explicit PageFrame(QWebEngineView* view);
    ~PageFrame() override;

    // The native window the page is drawn in; null where the platform has
    // no child windows (offscreen), and the view is the frame's child.
    QWidget* page_window() const { return m_holder; }

protected:
    bool event(QEvent* event) override;

private:
    QPointer<QWidget> m_holder;
    QWidget* m_container = nullptr;
};

} // namespace plat::web

#include "Platform/Web/internal/PageFrame.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWindow>

namespace plat::web {

namespace {

// The page's own window. Keys the page leaves alone come back to it from
// the engine (a key equivalent typed in a page, say) and go on to the
// canvas, as they would from a child of the canvas.
class PageWindow final : public QWidget {
public:
    explicit PageWindow(PageFrame& frame) : m_frame(frame) {
        // An embedded window, never one the program waits for at quit.
        setAttribute(Qt::WA_QuitOnClose, false);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            if (QWidget* canvas = m_frame.parentWidget())
                return QCoreApplication::sendEvent(canvas, event);
        }
        return QWidget::event(event);
    }

private:
    PageFrame& m_frame;
};

// Desktop platforms have child windows; the offscreen one (tests) has none,
// and nothing on it to flicker: the page's widget is the frame's child there.
bool platform_embeds_windows() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
}

} // namespace

PageFrame::PageFrame(QWebEngineView* view) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!platform_embeds_windows()) {
        layout->addWidget(view);
        return;
    }
    auto* holder = new PageWindow(*this);
    m_holder = holder;
    holder->layout()->addWidget(view);
    // The window is made now, with the page's drawing widget already in it
    // (the view's page has begun loading): its composition is settled at
    // once and never changes.
    holder->winId();
}

bool PageFrame::event(QEvent* event) {
    // The page's window is embedded once the frame is on its canvas.
    if (event->type() == QEvent::ParentChange && m_holder && !m_container && parentWidget()) {
        m_container = QWidget::createWindowContainer(m_holder->windowHandle(), this);
        m_container->setFocusPolicy(Qt::NoFocus);
        layout()->addWidget(m_container);
        // Embedded, the page's system window is a child of the canvas's,
        // which deletes its children with itself (the application's end
        // destroys every window): the page's window leaves it first, since
        // its widget deletes it later and would delete it twice.
        if (QWindow* top = window()->windowHandle())
            connect(top, &QObject::destroyed, this, [this] {
                if (QWindow* own = m_holder ? m_holder->windowHandle() : nullptr)
                    own->setParent(nullptr);
            });
    }
    // Qt shows no window of an empty size: the page's window takes the
    // frame's size before the container shows it, and keeps it.
    if (event->type() == QEvent::Resize && m_holder && !size().isEmpty())
        m_holder->resize(size());
    return QWidget::event(event);
}

PageFrame::~PageFrame() {
    // The page's window first: the container would otherwise delete the
    // window under the widget that owns it.
    delete m_holder.data();
}

} // namespace plat::web

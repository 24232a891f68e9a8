/*
 * Puts a proxy over the application's style that answers requests for the two toolbar extension
 * icons with a placeholder engine. The engine asks the base style for the real icon when it is
 * first drawn or measured, and keeps the result. Requests for other icons go straight to the base
 * style. install needs an existing QApplication, and widgets made before it runs have already
 * asked the old style for their icons.
 */
#include "Platform/UI/internal/DeferredIconStyle.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

#include <optional>

namespace plat {

namespace {

// An icon of the base style, asked of it on first use. Without its style
// (the application's style changed since), it is empty.
class DeferredStandardIcon final : public QIconEngine {
public:
    DeferredStandardIcon(QPointer<QStyle> base, QStyle::StandardPixmap which, bool right_to_left)
        : m_base(std::move(base)), m_which(which), m_right_to_left(right_to_left) {}

    // A copy made after the first use shares the loaded icon; one made earlier loads its own.
    QIconEngine* clone() const override { return new DeferredStandardIcon(*this); }
    QString key() const override { return QStringLiteral("DeferredStandardIcon"); }
    // Answered without calling real(), which would load the icon just to learn whether it exists.
    bool isNull() override { return false; }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        real().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return real().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return real().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return real().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return real().availableSizes(mode, state);
    }

private:
    const QIcon& real() {
        // The optional tells "not asked yet" from "asked, and got an empty icon", so a style
        // without this icon is asked only once.
        if (!m_real) {
            // The caller's option may be long gone by now, so a new one is made with the saved
            // direction, the one part of it that was kept.
            QStyleOption option;
            option.direction = m_right_to_left ? Qt::RightToLeft : Qt::LeftToRight;
            m_real = m_base ? m_base->standardIcon(m_which, &option) : QIcon();
        }
        return *m_real;
    }

    QPointer<QStyle> m_base;
    QStyle::StandardPixmap m_which;
    bool m_right_to_left;
    std::optional<QIcon> m_real;
};

} // namespace

DeferredIconStyle::DeferredIconStyle(QStyle* base) : QProxyStyle(base) {}

QIcon DeferredIconStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                                      const QWidget* widget) const {
    switch (icon) {
    case SP_ToolBarHorizontalExtensionButton:
    case SP_ToolBarVerticalExtensionButton: {
        // The direction must be settled now, while option and widget are valid. The option decides
        // first, then the widget, then the application.
        const bool right_to_left =
            option ? option->direction == Qt::RightToLeft
                   : (widget ? widget->isRightToLeft() : QGuiApplication::isRightToLeft());
        // The QIcon takes ownership of the engine.
        return QIcon(new DeferredStandardIcon(QPointer<QStyle>(baseStyle()), icon, right_to_left));
    }
    default:
        return QProxyStyle::standardIcon(icon, option, widget);
    }
}

void DeferredIconStyle::install() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || dynamic_cast<DeferredIconStyle*>(QApplication::style()))
        return;
    // A style of the same kind as the one in use (the platform's or the
    // one asked for), owned by the proxy; the application deletes the old.
    QStyle* base = QStyleFactory::create(QApplication::style()->name());
    // Without a style of that name the current one stays, and its icons load at once as before.
    if (!base)
        return;
    QApplication::setStyle(new DeferredIconStyle(base));
}

} // namespace plat

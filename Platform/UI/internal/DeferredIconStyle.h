#pragma once

#include <QProxyStyle>

namespace plat {

// The application's own style with the icons that widgets make in their
// constructors, but rarely show, read from their files when first drawn.
//
// Reading a style's icon file asks every image-format plug-in whether it
// reads that format, which loads all of them (with libtiff, libwebp,
// libjpeg, libmng and the rest) before the first window is up: a menu bar
// makes the icon of its overflow button at once, though the button shows
// only when the menus don't fit.
class DeferredIconStyle final : public QProxyStyle {
public:
    // Takes `base` over.
    explicit DeferredIconStyle(QStyle* base);

    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;

    // Puts the style in place for the application, once per application.
    static void install();
};

} // namespace plat

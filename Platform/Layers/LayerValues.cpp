#include "Platform/Layers/LayerValues.h"

#include <array>
#include <utility>

namespace plat {

namespace {

enum class Path {
    Position,
    PositionX,
    PositionY,
    Bounds,
    BoundsOrigin,
    BoundsOriginX,
    BoundsOriginY,
    BoundsSize,
    BoundsWidth,
    BoundsHeight,
    AnchorPoint,
    Transform,
    Opacity,
    BackgroundColor,
    BorderColor,
    BorderWidth,
    CornerRadius,
    ForegroundColor,
};

constexpr std::array<std::pair<QStringView, Path>, 18> kPaths{{
    {u"position", Path::Position},
    {u"position.x", Path::PositionX},
    {u"position.y", Path::PositionY},
    {u"bounds", Path::Bounds},
    {u"bounds.origin", Path::BoundsOrigin},
    {u"bounds.origin.x", Path::BoundsOriginX},
    {u"bounds.origin.y", Path::BoundsOriginY},
    {u"bounds.size", Path::BoundsSize},
    {u"bounds.size.width", Path::BoundsWidth},
    {u"bounds.size.height", Path::BoundsHeight},
    {u"anchorPoint", Path::AnchorPoint},
    {u"transform", Path::Transform},
    {u"opacity", Path::Opacity},
    {u"backgroundColor", Path::BackgroundColor},
    {u"borderColor", Path::BorderColor},
    {u"borderWidth", Path::BorderWidth},
    {u"cornerRadius", Path::CornerRadius},
    {u"foregroundColor", Path::ForegroundColor},
}};

std::optional<Path> path_of(QStringView key_path) {
    for (const auto& [name, path] : kPaths)
        if (name == key_path)
            return path;
    return std::nullopt;
}

double mix(double a, double b, double t) {
    return a + (b - a) * t;
}

Point mix(Point a, Point b, double t) {
    return {mix(a.x, b.x, t), mix(a.y, b.y, t)};
}

Size mix(Size a, Size b, double t) {
    return {mix(a.width, b.width, t), mix(a.height, b.height, t)};
}

Rect mix(const Rect& a, const Rect& b, double t) {
    return {mix(a.origin, b.origin, t), mix(a.size, b.size, t)};
}

Color mix(const Color& a, const Color& b, double t) {
    const Rgba clear{0, 0, 0, 0};
    Rgba x = a.rgba().value_or(clear);
    Rgba y = b.rgba().value_or(clear);
    // A fade from or to nothing keeps the other colour's hue instead of
    // passing through black.
    if (x.alpha == 0)
        x = {y.red, y.green, y.blue, 0};
    if (y.alpha == 0)
        y = {x.red, x.green, x.blue, 0};
    return Color::device_rgb(mix(x.red, y.red, t), mix(x.green, y.green, t), mix(x.blue, y.blue, t),
                             mix(x.alpha, y.alpha, t));
}

AffineTransform mix(const AffineTransform& a, const AffineTransform& b, double t) {
    return {mix(a.a, b.a, t), mix(a.b, b.b, t),   mix(a.c, b.c, t),
            mix(a.d, b.d, t), mix(a.tx, b.tx, t), mix(a.ty, b.ty, t)};
}

template <class T> bool assign(T& field, const LayerValue& value) {
    if (const T* v = std::get_if<T>(&value)) {
        field = *v;
        return true;
    }
    return false;
}

} // namespace

LayerValue interpolate(const LayerValue& from, const LayerValue& to, double progress) {
    if (from.index() != to.index())
        return progress < 0.5 ? from : to;
    return std::visit(
        [&](const auto& a) -> LayerValue {
            using T = std::decay_t<decltype(a)>;
            return mix(a, std::get<T>(to), progress);
        },
        from);
}

Rect LayerValues::frame() const {
    if (transform.isIdentity())
        return {position.x - anchorPoint.x * bounds.width(), position.y - anchorPoint.y * bounds.height(),
                bounds.width(), bounds.height()};
    return toSuperlayer(false).apply(bounds);
}

AffineTransform LayerValues::toSuperlayer(bool geometry_flipped) const {
    // A point p of the bounds lands at position + transform(p − anchor),
    // the anchor being the point of the bounds that the anchor point picks.
    const double ax = bounds.x() + anchorPoint.x * bounds.width();
    const double ay = bounds.y() + anchorPoint.y * bounds.height();
    AffineTransform m = transform.isIdentity()
                            ? AffineTransform::translation(position.x - ax, position.y - ay)
                            : AffineTransform::translation(position.x, position.y) * transform *
                                  AffineTransform::translation(-ax, -ay);
    if (geometry_flipped)
        // Turn the bounds over about their middle, so that they still cover
        // the frame.
        m = m * AffineTransform{1, 0, 0, -1, 0, bounds.min_y() + bounds.max_y()};
    return m;
}

std::optional<LayerValue> LayerValues::valueForKeyPath(QStringView key_path) const {
    const auto path = path_of(key_path);
    if (!path)
        return std::nullopt;
    switch (*path) {
    case Path::Position:
        return position;
    case Path::PositionX:
        return position.x;
    case Path::PositionY:
        return position.y;
    case Path::Bounds:
        return bounds;
    case Path::BoundsOrigin:
        return bounds.origin;
    case Path::BoundsOriginX:
        return bounds.origin.x;
    case Path::BoundsOriginY:
        return bounds.origin.y;
    case Path::BoundsSize:
        return bounds.size;
    case Path::BoundsWidth:
        return bounds.size.width;
    case Path::BoundsHeight:
        return bounds.size.height;
    case Path::AnchorPoint:
        return anchorPoint;
    case Path::Transform:
        return transform;
    case Path::Opacity:
        return opacity;
    case Path::BackgroundColor:
        return backgroundColor;
    case Path::BorderColor:
        return borderColor;
    case Path::BorderWidth:
        return borderWidth;
    case Path::CornerRadius:
        return cornerRadius;
    case Path::ForegroundColor:
        return foregroundColor;
    }
    return std::nullopt;
}

bool LayerValues::setValueForKeyPath(QStringView key_path, const LayerValue& value) {
    const auto path = path_of(key_path);
    if (!path)
        return false;
    switch (*path) {
    case Path::Position:
        return assign(position, value);
    case Path::PositionX:
        return assign(position.x, value);
    case Path::PositionY:
        return assign(position.y, value);
    case Path::Bounds:
        return assign(bounds, value);
    case Path::BoundsOrigin:
        return assign(bounds.origin, value);
    case Path::BoundsOriginX:
        return assign(bounds.origin.x, value);
    case Path::BoundsOriginY:
        return assign(bounds.origin.y, value);
    case Path::BoundsSize:
        return assign(bounds.size, value);
    case Path::BoundsWidth:
        return assign(bounds.size.width, value);
    case Path::BoundsHeight:
        return assign(bounds.size.height, value);
    case Path::AnchorPoint:
        return assign(anchorPoint, value);
    case Path::Transform:
        return assign(transform, value);
    case Path::Opacity:
        return assign(opacity, value);
    case Path::BackgroundColor:
        return assign(backgroundColor, value);
    case Path::BorderColor:
        return assign(borderColor, value);
    case Path::BorderWidth:
        return assign(borderWidth, value);
    case Path::CornerRadius:
        return assign(cornerRadius, value);
    case Path::ForegroundColor:
        return assign(foregroundColor, value);
    }
    return false;
}

bool LayerValues::isAnimatableKeyPath(QStringView key_path) {
    return path_of(key_path).has_value();
}

} // namespace plat

/*
 * Gives animations access to a layer's values by key path, blends two such values, and maps a
 * layer's bounds into its superlayer. A key path is looked up in a table to give a `Path`, and one
 * switch turns that into a field, so reading and writing cannot disagree about what a name means.
 * Blending picks a `mix` overload by the kind the two variants hold. Nothing is cached: each call
 * works from the current fields.
 */
#include "Platform/Layers/LayerValues.h"

#include <array>
#include <utility>

namespace plat {

namespace {

// A new entry also needs a row in `kPaths` and a case in `with_field`, which otherwise falls
// through to the opacity.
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

// Keep the size equal to the number of rows: too small does not compile, too large leaves blank
// names that an empty key path would match as Position.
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

// The match is exact and case-sensitive: "position.z" and "Position" both give nullopt.
std::optional<Path> path_of(QStringView key_path) {
    for (const auto& [name, path] : kPaths)
        if (name == key_path)
            return path;
    return std::nullopt;
}

// `t` is not clamped, so overshooting curves carry on past the end: from 10 to 20 at 1.2 gives 22.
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

// A colour without RGB components counts as clear. From clear to opaque red, halfway is red at
// alpha 0.5.
Color mix(const Color& a, const Color& b, double t) {
    const Rgba clear{0, 0, 0, 0};
    Rgba x = a.rgba().value_or(clear);
    Rgba y = b.rgba().value_or(clear);
    // A fade from or to nothing keeps the other colour's hue instead of
    // passing through black.
    if (x.alpha == 0)
        x = {y.red, y.green, y.blue, 0};
    // When both are clear, `x` already holds the components of `y`, so this changes nothing and
    // the result stays clear.
    if (y.alpha == 0)
        y = {x.red, x.green, x.blue, 0};
    return Color::device_rgb(mix(x.red, y.red, t), mix(x.green, y.green, t), mix(x.blue, y.blue, t),
                             mix(x.alpha, y.alpha, t));
}

// Blends entry by entry, so a rotation does not stay rigid: halfway from the identity to a half
// turn, `a` and `d` are both 0.
AffineTransform mix(const AffineTransform& a, const AffineTransform& b, double t) {
    return {mix(a.a, b.a, t), mix(a.b, b.b, t),   mix(a.c, b.c, t),
            mix(a.d, b.d, t), mix(a.tx, b.tx, t), mix(a.ty, b.ty, t)};
}

// Numbers, points and the rest are never converted: the value must hold exactly the field's type,
// or the field stays as it was.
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
    // The kinds are equal here, so `std::get` cannot throw. A new kind in `LayerValue` needs its
    // own `mix`.
    return std::visit(
        [&](const auto& a) -> LayerValue {
            using T = std::decay_t<decltype(a)>;
            return mix(a, std::get<T>(to), progress);
        },
        from);
}

Rect LayerValues::frame() const {
    // The bounds' origin cancels out without a transform. Bounds of 100 by 40 at position (50,
    // 20), anchored at the middle, give (0, 0, 100, 40).
    if (transform.isIdentity())
        return {position.x - anchorPoint.x * bounds.width(), position.y - anchorPoint.y * bounds.height(),
                bounds.width(), bounds.height()};
    // Flipping maps the bounds onto themselves, so the box is the same either way.
    return toSuperlayer(false).apply(bounds);
}

AffineTransform LayerValues::toSuperlayer(bool geometry_flipped) const {
    // A point p of the bounds lands at position + transform(p − anchor),
    // the anchor being the point of the bounds that the anchor point picks.
    const double ax = bounds.x() + anchorPoint.x * bounds.width();
    const double ay = bounds.y() + anchorPoint.y * bounds.height();
    // The rightmost factor applies first: the anchor moves to the origin, the transform acts
    // around it, then the result moves to the position.
    AffineTransform m = transform.isIdentity()
                            ? AffineTransform::translation(position.x - ax, position.y - ay)
                            : AffineTransform::translation(position.x, position.y) * transform *
                                  AffineTransform::translation(-ax, -ay);
    // Applied before the rest, in bounds space: with y running from 10 to 30, y becomes 40 − y,
    // which swaps the two edges.
    if (geometry_flipped)
        // Turn the bounds over about their middle, so that they still cover
        // the frame.
        m = m * AffineTransform{1, 0, 0, -1, 0, bounds.min_y() + bounds.max_y()};
    return m;
}

namespace {

// Calls `f` with the field that `path` names (const or not, as `values`).
template <class Values, class F> auto with_field(Values& values, Path path, F&& f) {
    switch (path) {
    case Path::Position:
        return f(values.position);
    case Path::PositionX:
        return f(values.position.x);
    case Path::PositionY:
        return f(values.position.y);
    case Path::Bounds:
        return f(values.bounds);
    case Path::BoundsOrigin:
        return f(values.bounds.origin);
    case Path::BoundsOriginX:
        return f(values.bounds.origin.x);
    case Path::BoundsOriginY:
        return f(values.bounds.origin.y);
    case Path::BoundsSize:
        return f(values.bounds.size);
    case Path::BoundsWidth:
        return f(values.bounds.size.width);
    case Path::BoundsHeight:
        return f(values.bounds.size.height);
    case Path::AnchorPoint:
        return f(values.anchorPoint);
    case Path::Transform:
        return f(values.transform);
    case Path::Opacity:
        return f(values.opacity);
    case Path::BackgroundColor:
        return f(values.backgroundColor);
    case Path::BorderColor:
        return f(values.borderColor);
    case Path::BorderWidth:
        return f(values.borderWidth);
    case Path::CornerRadius:
        return f(values.cornerRadius);
    case Path::ForegroundColor:
        return f(values.foregroundColor);
    }
    return f(values.opacity); // not reached: every path is handled above
}

} // namespace

std::optional<LayerValue> LayerValues::valueForKeyPath(QStringView key_path) const {
    const auto path = path_of(key_path);
    if (!path)
        return std::nullopt;
    // The return type is spelled out because `with_field` deduces a single type from all its
    // cases, while the fields differ in type.
    return with_field(*this, *path, [](const auto& field) -> std::optional<LayerValue> { return field; });
}

bool LayerValues::setValueForKeyPath(QStringView key_path, const LayerValue& value) {
    const auto path = path_of(key_path);
    if (!path)
        return false;
    // `field` refers into this object, so setting "bounds.size.width" leaves the height and origin
    // alone.
    return with_field(*this, *path, [&](auto& field) { return assign(field, value); });
}

bool LayerValues::isAnimatableKeyPath(QStringView key_path) {
    return path_of(key_path).has_value();
}

} // namespace plat

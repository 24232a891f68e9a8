#pragma once

#include "Platform/Foundation/Geometry.h"
#include "Platform/Layers/AffineTransform.h"
#include "Platform/Text/Color.h"

#include <QStringView>

#include <optional>
#include <variant>

namespace plat {

// One value of an animatable layer property, as animations carry them:
// "opacity" and "position.y" are numbers, "position" a point, "bounds" a
// rectangle, "backgroundColor" a colour, "transform" a transform.
using LayerValue = std::variant<double, Point, Size, Rect, Color, AffineTransform>;

// The value `progress` of the way from `from` to `to` (0: from, 1: to;
// progress may leave 0–1 for curves that overshoot). Colours mix their
// device RGB components in the current appearance. Values of different
// kinds do not mix: the result is `from` before half-way and `to` after.
LayerValue interpolate(const LayerValue& from, const LayerValue& to, double progress);

// The animatable values of one layer: its model values (what was set) or
// its presentation values (what is on screen while animations run).
// Key paths name them as animations do: "position", "position.x",
// "position.y", "bounds", "bounds.origin", "bounds.origin.x",
// "bounds.origin.y", "bounds.size", "bounds.size.width",
// "bounds.size.height", "anchorPoint", "transform", "opacity",
// "backgroundColor", "borderColor", "borderWidth", "cornerRadius" and
// "foregroundColor" (text layers).
struct LayerValues {
    Rect bounds;
    Point position;
    Point anchorPoint{0.5, 0.5};
    AffineTransform transform;
    double opacity = 1;
    Color backgroundColor; // clear: none
    Color borderColor = Color::white(0);
    double borderWidth = 0;
    double cornerRadius = 0;
    Color foregroundColor = Color::white(1);

    // The bounds placed in the superlayer: the rectangle around the
    // position that the anchor point picks out of the bounds' size (the
    // box around the transformed bounds when there is a transform).
    Rect frame() const;
    // The map from the layer's bounds space to its superlayer's space. A
    // flipped layer's y axis runs the other way from its superlayer's.
    AffineTransform toSuperlayer(bool geometry_flipped) const;

    std::optional<LayerValue> valueForKeyPath(QStringView key_path) const;
    // False (and nothing changes) for an unknown key path or a value of the
    // wrong kind.
    bool setValueForKeyPath(QStringView key_path, const LayerValue& value);
    // Whether animations can run on the key path.
    static bool isAnimatableKeyPath(QStringView key_path);
};

} // namespace plat

#pragma once

#include "Platform/Foundation/Geometry.h"

#include <optional>

namespace plat {

// A 2-D affine transform of points: x' = a·x + c·y + tx, y' = b·x + d·y + ty.
// The default value is the identity.
struct AffineTransform {
    double a = 1;
    double b = 0;
    double c = 0;
    double d = 1;
    double tx = 0;
    double ty = 0;

    static constexpr AffineTransform identity() { return {}; }
    static constexpr AffineTransform translation(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }
    static constexpr AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static AffineTransform rotation(double radians);
    // A scale about `pivot` (the pivot stays where it is).
    static constexpr AffineTransform scale(double sx, double sy, Point pivot) {
        return translation(pivot.x, pivot.y) * scale(sx, sy) * translation(-pivot.x, -pivot.y);
    }

    constexpr bool isIdentity() const { return *this == AffineTransform{}; }

    // (t * u)(p) == t(u(p)): `u` applies first.
    friend constexpr AffineTransform operator*(const AffineTransform& t, const AffineTransform& u) {
        return {t.a * u.a + t.c * u.b, t.b * u.a + t.d * u.b,          t.a * u.c + t.c * u.d,
                t.b * u.c + t.d * u.d, t.a * u.tx + t.c * u.ty + t.tx, t.b * u.tx + t.d * u.ty + t.ty};
    }

    constexpr Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // The smallest rectangle covering the transformed corners of `r`.
    Rect apply(const Rect& r) const;
    // Nothing when the transform collapses the plane (a zero scale).
    std::optional<AffineTransform> inverted() const;

    friend constexpr bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

} // namespace plat

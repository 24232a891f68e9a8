#include "Platform/Layers/ConstraintLayoutManager.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

namespace plat {

Constraint::~Constraint() = default;

namespace {

bool is_x(ConstraintAttribute a) {
    switch (a) {
    case ConstraintAttribute::MinX:
    case ConstraintAttribute::MidX:
    case ConstraintAttribute::MaxX:
    case ConstraintAttribute::Width:
        return true;
    case ConstraintAttribute::MinY:
    case ConstraintAttribute::MidY:
    case ConstraintAttribute::MaxY:
    case ConstraintAttribute::Height:
        return false;
    }
    return false;
}

double attribute_of(const Rect& r, ConstraintAttribute a) {
    switch (a) {
    case ConstraintAttribute::MinX:
        return r.min_x();
    case ConstraintAttribute::MidX:
        return r.mid_x();
    case ConstraintAttribute::MaxX:
        return r.max_x();
    case ConstraintAttribute::Width:
        return r.width();
    case ConstraintAttribute::MinY:
        return r.min_y();
    case ConstraintAttribute::MidY:
        return r.mid_y();
    case ConstraintAttribute::MaxY:
        return r.max_y();
    case ConstraintAttribute::Height:
        return r.height();
    }
    return 0;
}

// What the constraints ask of one axis.
struct Axis {
    std::optional<double> min, mid, max, size;

    void set(ConstraintAttribute a, double value) {
        switch (a) {
        case ConstraintAttribute::MinX:
        case ConstraintAttribute::MinY:
            min = value;
            break;
        case ConstraintAttribute::MidX:
        case ConstraintAttribute::MidY:
            mid = value;
            break;
        case ConstraintAttribute::MaxX:
        case ConstraintAttribute::MaxY:
            max = value;
            break;
        case ConstraintAttribute::Width:
        case ConstraintAttribute::Height:
            size = value;
            break;
        }
    }

    // The start and extent of the axis, from the current ones where the
    // constraints leave them open.
    void solve(double& start, double& extent) const {
        if (size) {
            extent = *size;
            if (min)
                start = *min;
            else if (max)
                start = *max - extent;
            else if (mid)
                start = *mid - extent / 2;
        } else if (min && max) {
            start = *min;
            extent = *max - *min;
        } else if (min && mid) {
            start = *min;
            extent = 2 * (*mid - *min);
        } else if (mid && max) {
            extent = 2 * (*max - *mid);
            start = *max - extent;
        } else if (min) {
            start = *min;
        } else if (mid) {
            start = *mid - extent / 2;
        } else if (max) {
            start = *max - extent;
        }
        extent = std::max(extent, 0.0);
    }
};

class Solver {
public:
    explicit Solver(Layer& superlayer) : m_super(superlayer) {}

    void place(Layer& layer) {
        if (layer.constraints().empty() || m_done.count(&layer) || m_busy.count(&layer))
            return;
        m_busy.insert(&layer);
        Axis x, y;
        for (const auto& c : layer.constraints()) {
            if (!c)
                continue;
            const auto source = source_rect(c->sourceName());
            if (!source)
                continue;
            // The attribute decides the axis; a constraint across axes
            // (a width from a height) is allowed.
            (is_x(c->attribute()) ? x : y)
                .set(c->attribute(), attribute_of(*source, c->sourceAttribute()) * c->scale() + c->offset());
        }
        Rect f = layer.frame();
        x.solve(f.origin.x, f.size.width);
        y.solve(f.origin.y, f.size.height);
        if (f != layer.frame())
            layer.setFrame(f);
        m_busy.erase(&layer);
        m_done.insert(&layer);
    }

private:
    std::optional<Rect> source_rect(const QString& name) {
        if (name == u"superlayer")
            return m_super.bounds();
        for (const auto& sibling : m_super.sublayers()) {
            if (sibling->name() != name || name.isEmpty())
                continue;
            place(*sibling); // a sibling that is in the middle of being placed keeps its frame
            return sibling->frame();
        }
        return std::nullopt;
    }

    Layer& m_super;
    std::unordered_set<const Layer*> m_done;
    std::unordered_set<const Layer*> m_busy;
};

} // namespace

void ConstraintLayoutManager::layoutSublayersOfLayer(Layer& layer) {
    Solver solver(layer);
    const auto sublayers = layer.sublayers();
    for (const auto& sublayer : sublayers)
        solver.place(*sublayer);
}

} // namespace plat

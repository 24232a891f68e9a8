#include "Platform/Layers/ConstraintLayoutManager.h"

#include <algorithm>
#include <optional>
#include <vector>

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

// Places the sublayers of one layer, each once, a named sibling before the
// layers that follow it. The state of each sublayer is kept by its place in
// the list: a layout pass (every row drawn runs one) allocates nothing per
// layer.
class Solver {
public:
    explicit Solver(Layer& superlayer)
        : m_super(superlayer), m_sublayers(superlayer.sublayers()), m_state(m_sublayers.size()) {}

    void place_all() {
        for (std::size_t i = 0; i < m_sublayers.size(); ++i)
            place(i);
    }

private:
    enum class State : unsigned char { waiting, busy, done };

    void place(std::size_t index) {
        Layer& layer = *m_sublayers[index];
        if (m_state[index] != State::waiting || layer.constraints().empty())
            return;
        m_state[index] = State::busy;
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
        m_state[index] = State::done;
    }

    std::optional<Rect> source_rect(const QString& name) {
        if (name == u"superlayer")
            return m_super.bounds();
        if (name.isEmpty())
            return std::nullopt;
        for (std::size_t i = 0; i < m_sublayers.size(); ++i) {
            if (m_sublayers[i]->name() != name)
                continue;
            place(i); // a sibling that is in the middle of being placed keeps its frame
            return m_sublayers[i]->frame();
        }
        return std::nullopt;
    }

    Layer& m_super;
    // A copy: placing a layer may change the superlayer's list.
    const std::vector<std::shared_ptr<Layer>> m_sublayers;
    std::vector<State> m_state;
};

} // namespace

void ConstraintLayoutManager::layoutSublayersOfLayer(Layer& layer) {
    Solver(layer).place_all();
}

} // namespace plat

#pragma once

#include "Platform/Layers/Layer.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace plat {

enum class ConstraintAttribute : std::uint8_t { MinX, MidX, MaxX, Width, MinY, MidY, MaxY, Height };

// "attribute of the layer = attribute of the source × scale + offset". The
// source is the superlayer (source name "superlayer") or the sibling with
// that name. Immutable; subclasses may carry more.
class Constraint {
public:
    Constraint(ConstraintAttribute attribute, QString source_name, ConstraintAttribute source_attribute,
               double scale = 1, double offset = 0)
        : m_attribute(attribute), m_source_name(std::move(source_name)), m_source_attribute(source_attribute),
          m_scale(scale), m_offset(offset) {}
    virtual ~Constraint();

    static std::shared_ptr<Constraint> constraintWithAttribute(ConstraintAttribute attribute,
                                                               const QString& source_name,
                                                               ConstraintAttribute source_attribute,
                                                               double scale = 1, double offset = 0) {
        return std::make_shared<Constraint>(attribute, source_name, source_attribute, scale, offset);
    }

    ConstraintAttribute attribute() const { return m_attribute; }
    const QString& sourceName() const { return m_source_name; }
    ConstraintAttribute sourceAttribute() const { return m_source_attribute; }
    double scale() const { return m_scale; }
    double offset() const { return m_offset; }

private:
    ConstraintAttribute m_attribute;
    QString m_source_name;
    ConstraintAttribute m_source_attribute;
    double m_scale;
    double m_offset;
};

// Places each sublayer that has constraints, axis by axis, when its
// superlayer lays out. Per axis, two of minimum, middle, maximum and size
// decide the frame (a later constraint on the same attribute replaces an
// earlier one); with one position alone the size stays, with a size alone
// the minimum stays; a negative size becomes 0. The superlayer's attributes
// are those of its bounds, a sibling's those of its frame, taken after that
// sibling's own constraints were applied. Sublayers without constraints,
// and constraints whose source is missing, are left alone.
class ConstraintLayoutManager : public LayerLayoutManager {
public:
    static std::shared_ptr<ConstraintLayoutManager> layoutManager() {
        return std::make_shared<ConstraintLayoutManager>();
    }
    void layoutSublayersOfLayer(Layer& layer) override;
};

} // namespace plat

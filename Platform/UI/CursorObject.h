#pragma once

#include "Platform/Foundation/Value.h"
#include "Platform/UI/Cursor.h"

#include <optional>

namespace plat {

// A cursor carried in a Value: the value of the cursor attribute (link text
// attributes use it for the pointing hand). Equal by shape.
class CursorObject final : public Object {
public:
    explicit CursorObject(Cursor cursor) : m_cursor(cursor) {}
    Cursor cursor() const { return m_cursor; }

    QString class_name() const override { return QStringLiteral("plat.Cursor"); }
    bool is_equal(const Object& other) const override {
        auto* o = dynamic_cast<const CursorObject*>(&other);
        return o && o->m_cursor == m_cursor;
    }

private:
    Cursor m_cursor;
};

inline Value cursor_value(Cursor cursor) {
    return Value(std::make_shared<CursorObject>(cursor));
}

inline std::optional<Cursor> cursor_of(const Value& value) {
    if (auto object = value.to_object_as<CursorObject>())
        return object->cursor();
    return std::nullopt;
}

} // namespace plat

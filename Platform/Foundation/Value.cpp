/*
 * Reads, prints and compares a value that holds one of several kinds in the variant m_v, with
 * kind() telling which. A reader asked for the wrong kind gives the caller's fallback, or an empty
 * or null result where it takes none. Booleans, integers and reals convert into one another, but
 * texts are not parsed: a caller that wants numbers from texts, such as UserDefaults::boolean,
 * does that first. Nested arrays and dictionaries are printed by recursion in describe() and
 * compared by recursion through operator==.
 */
#include "Platform/Foundation/Value.h"

#include <cmath>
#include <limits>

namespace plat {

Object::~Object() = default;

// The address, in hex without a prefix, tells two objects of one class apart, so the text differs
// from run to run and is no use as a stored key.
QString Object::description() const {
    return QStringLiteral("<%1 %2>").arg(class_name()).arg(quintptr(this), 0, 16);
}

bool Value::to_bool(bool fallback) const {
    switch (kind()) {
    case Kind::Bool:
        return std::get<bool>(m_v);
    case Kind::Integer:
        return std::get<std::int64_t>(m_v) != 0;
    case Kind::Real:
        // Any non-zero real counts as true: 0.5 does, -0.0 does not, and NaN does, since it
        // differs from 0.
        return std::get<double>(m_v) != 0;
    case Kind::Null:
    case Kind::String:
    case Kind::Data:
    case Kind::Date:
    case Kind::Array:
    case Kind::Dictionary:
    case Kind::Object:
        return fallback;
    }
    return fallback;
}

std::int64_t Value::to_integer(std::int64_t fallback) const {
    switch (kind()) {
    case Kind::Bool:
        return std::get<bool>(m_v) ? 1 : 0;
    case Kind::Integer:
        return std::get<std::int64_t>(m_v);
    case Kind::Real: {
        const double d = std::get<double>(m_v);
        // NaN has to go first: it fails both range tests below and would reach the cast, which is
        // undefined for it.
        if (std::isnan(d))
            return fallback;
        // 2^63 is exactly representable; anything at or past it saturates.
        if (d >= 9223372036854775808.0)
            return std::numeric_limits<std::int64_t>::max();
        if (d <= -9223372036854775808.0)
            return std::numeric_limits<std::int64_t>::min();
        // Rounds toward zero: 2.7 gives 2 and -2.7 gives -2.
        return std::int64_t(d);
    }
    case Kind::Null:
    case Kind::String:
    case Kind::Data:
    case Kind::Date:
    case Kind::Array:
    case Kind::Dictionary:
    case Kind::Object:
        return fallback;
    }
    return fallback;
}

// Narrows by clamping, not by dropping high bits: 3000000000 gives 2147483647. A NaN comes back
// from to_integer() as the fallback, already an int, so the clamps leave it alone.
int Value::to_int(int fallback) const {
    if (!is_number() && !is_bool())
        return fallback;
    const std::int64_t v = to_integer(fallback);
    if (v > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(v);
}

double Value::to_real(double fallback) const {
    switch (kind()) {
    case Kind::Bool:
        return std::get<bool>(m_v) ? 1.0 : 0.0;
    case Kind::Integer:
        // Above 2^53 not every integer has a double of its own, so 9007199254740993 becomes
        // 9007199254740992.
        return double(std::get<std::int64_t>(m_v));
    case Kind::Real:
        return std::get<double>(m_v);
    case Kind::Null:
    case Kind::String:
    case Kind::Data:
    case Kind::Date:
    case Kind::Array:
    case Kind::Dictionary:
    case Kind::Object:
        return fallback;
    }
    return fallback;
}

// A number is not turned into text: an integer 5 gives the fallback, not "5". Use description()
// for a printable form.
QString Value::to_string(const QString& fallback) const {
    const QString* s = string_if();
    return s ? *s : fallback;
}

QByteArray Value::to_data(const QByteArray& fallback) const {
    const QByteArray* d = data_if();
    return d ? *d : fallback;
}

Date Value::to_date(Date fallback) const {
    const Date* d = std::get_if<Date>(&m_v);
    return d ? *d : fallback;
}

ValueList Value::to_array() const {
    const ValueList* a = array_if();
    return a ? *a : ValueList{};
}

ValueMap Value::to_dictionary() const {
    const ValueMap* m = dictionary_if();
    return m ? *m : ValueMap{};
}

std::shared_ptr<Object> Value::to_object() const {
    const auto* o = std::get_if<std::shared_ptr<Object>>(&m_v);
    return o ? *o : nullptr;
}

// The pointer is borrowed: it lasts only while some shared_ptr still holds the object. to_object()
// gives a share of the ownership instead.
const Object* Value::object_if() const {
    const auto* o = std::get_if<std::shared_ptr<Object>>(&m_v);
    return o ? o->get() : nullptr;
}

// A missing key and a value that is no dictionary both give null, so lookups can be chained
// without checks between them. contains() tells a stored null from a missing key.
Value Value::value(const QString& key) const {
    const ValueMap* m = dictionary_if();
    return m ? m->value(key) : Value{};
}

Value Value::at(qsizetype index) const {
    const ValueList* a = array_if();
    // The bounds are tested here because the list's own at() requires a valid index. A negative
    // index gives null; it does not count from the end.
    return a && index >= 0 && index < a->size() ? a->at(index) : Value{};
}

bool Value::contains(const QString& key) const {
    const ValueMap* m = dictionary_if();
    return m && m->contains(key);
}

// Counts elements of containers only: a text or a data value gives 0, whatever its length.
qsizetype Value::size() const {
    if (const ValueList* a = array_if())
        return a->size();
    if (const ValueMap* m = dictionary_if())
        return m->size();
    return 0;
}

namespace {

// Appends to one string passed down the recursion, so nested containers build no strings of their
// own. An array of "x" and true, put under the key a, prints as {a = ("x", true)}.
void describe(const Value& v, QString& out) {
    switch (v.kind()) {
    case Value::Kind::Null:
        out += QLatin1String("null");
        return;
    case Value::Kind::Bool:
        out += v.to_bool() ? QLatin1String("true") : QLatin1String("false");
        return;
    case Value::Kind::Integer:
        out += QString::number(v.to_integer());
        return;
    case Value::Kind::Real:
        // The fewest digits that still read back as the same double: 0.1 stays 0.1, and 2.0 prints
        // as 2, just like the integer.
        out += QString::number(v.to_real(), 'g', QLocale::FloatingPointShortest);
        return;
    case Value::Kind::String:
        out += QLatin1Char('"') + *v.string_if() + QLatin1Char('"');
        return;
    case Value::Kind::Data:
        out += QLatin1Char('<') + QString::fromLatin1(v.data_if()->toHex()) + QLatin1Char('>');
        return;
    case Value::Kind::Date:
        out += v.to_date().to_qdatetime().toString(Qt::ISODateWithMs);
        return;
    case Value::Kind::Array: {
        out += QLatin1Char('(');
        bool first = true;
        for (const Value& e : *v.array_if()) {
            out += first ? QLatin1String("") : QLatin1String(", ");
            first = false;
            describe(e, out);
        }
        out += QLatin1Char(')');
        return;
    }
    case Value::Kind::Dictionary: {
        out += QLatin1Char('{');
        const ValueMap& m = *v.dictionary_if();
        for (auto it = m.cbegin(); it != m.cend(); ++it) {
            out += it == m.cbegin() ? QLatin1String("") : QLatin1String("; ");
            out += it.key() + QLatin1String(" = ");
            describe(it.value(), out);
        }
        out += QLatin1Char('}');
        return;
    }
    case Value::Kind::Object:
        out += v.object_if()->description();
        return;
    }
}

} // namespace

QString Value::description() const {
    QString out;
    describe(*this, out);
    return out;
}

// UserDefaults finds changed keys with this, so a setting rewritten from 1 to 1.0 is not announced
// as changed.
bool operator==(const Value& a, const Value& b) {
    using K = Value::Kind;
    if (a.is_number() && b.is_number()) {
        if (a.is_integer() && b.is_integer())
            return std::get<std::int64_t>(a.m_v) == std::get<std::int64_t>(b.m_v);
        if (a.is_real() && b.is_real())
            return std::get<double>(a.m_v) == std::get<double>(b.m_v);
        // Mixed: equal only when the real is exactly that integer.
        const std::int64_t i = a.is_integer() ? std::get<std::int64_t>(a.m_v) : std::get<std::int64_t>(b.m_v);
        const double d = a.is_real() ? std::get<double>(a.m_v) : std::get<double>(b.m_v);
        // The real goes to an integer, not the reverse: as a double, 9007199254740993 would round
        // and wrongly equal 9007199254740992.0. The range tests come before the cast, which is
        // undefined outside them; -2^63 fits, 2^63 does not. NaN already fails the trunc test.
        return std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0 &&
               std::int64_t(d) == i;
    }
    // A Boolean never equals a number here, though to_integer() reads true as 1.
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case K::Null:
        return true;
    case K::Bool:
        return std::get<bool>(a.m_v) == std::get<bool>(b.m_v);
    case K::String:
        return std::get<QString>(a.m_v) == std::get<QString>(b.m_v);
    case K::Data:
        return std::get<QByteArray>(a.m_v) == std::get<QByteArray>(b.m_v);
    case K::Date:
        return std::get<Date>(a.m_v) == std::get<Date>(b.m_v);
    case K::Array:
        // Elements are compared with this same operator, in order, so the mixed number rule holds
        // at any depth: (1, 2) equals (1.0, 2.0).
        return std::get<ValueList>(a.m_v) == std::get<ValueList>(b.m_v);
    case K::Dictionary:
        return std::get<ValueMap>(a.m_v) == std::get<ValueMap>(b.m_v);
    case K::Object: {
        const Object* x = a.object_if();
        const Object* y = b.object_if();
        // Identity settles it first; otherwise the left object alone decides, so a == b and b == a
        // agree only if is_equal() is symmetric.
        return x == y || x->is_equal(*y);
    }
    case K::Integer:
    case K::Real:
        break; // handled above
    }
    return false;
}

// Returns string literals, never null, which the caller must not free.
const char* kind_name(Value::Kind kind) {
    switch (kind) {
    case Value::Kind::Null:
        return "null";
    case Value::Kind::Bool:
        return "boolean";
    case Value::Kind::Integer:
        return "integer";
    case Value::Kind::Real:
        return "real";
    case Value::Kind::String:
        return "string";
    case Value::Kind::Data:
        return "data";
    case Value::Kind::Date:
        return "date";
    case Value::Kind::Array:
        return "array";
    case Value::Kind::Dictionary:
        return "dictionary";
    case Value::Kind::Object:
        return "object";
    }
    return "unknown";
}

} // namespace plat

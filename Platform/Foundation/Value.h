#pragma once

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/ValueMap.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <type_traits>
#include <variant>

namespace plat {

class Value;
using ValueList = QList<Value>;

// Base of every object with identity that a Value can hold (fonts, colours,
// attachments, model objects, file wrappers, ...). Objects are shared through
// std::shared_ptr; a Value never copies one.
class Object {
public:
    virtual ~Object();

    // The name the class is known by in archives and in the class registry
    // ("KLPTagObject"). Each archivable class answers its own name.
    virtual QString class_name() const = 0;
    // Value equality for classes that have it (fonts, colours, paragraph
    // styles); identity otherwise.
    virtual bool is_equal(const Object& other) const { return this == &other; }
    // A text for logs and for answers that must show any value as text.
    virtual QString description() const;
};

// One untyped value: null, Boolean, integer, real, string, data, date, array,
// dictionary, or a shared object. Copies are cheap (Qt implicit sharing or a
// shared pointer). The typed accessors never fail: a value of another kind
// answers the given fallback.
class Value {
public:
    enum class Kind : std::uint8_t {
        Null,
        Bool,
        Integer,
        Real,
        String,
        Data,
        Date,
        Array,
        Dictionary,
        Object
    };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool v) : m_v(v) {}
    Value(int v) : m_v(std::int64_t(v)) {}
    Value(long v) : m_v(std::int64_t(v)) {}
    Value(long long v) : m_v(std::int64_t(v)) {}
    Value(unsigned v) : m_v(std::int64_t(v)) {}
    Value(double v) : m_v(v) {}
    Value(const QString& v) : m_v(v) {}
    Value(QString&& v) : m_v(std::move(v)) {}
    Value(const char* utf8) : m_v(QString::fromUtf8(utf8)) {}
    Value(QLatin1StringView v) : m_v(QString(v)) {}
    Value(const QByteArray& v) : m_v(v) {}
    Value(Date v) : m_v(v) {}
    Value(const ValueList& v) : m_v(v) {}
    Value(ValueList&& v) : m_v(std::move(v)) {}
    Value(const ValueMap& v) : m_v(v) {}
    Value(ValueMap&& v) : m_v(std::move(v)) {}
    Value(std::shared_ptr<Object> v) {
        if (v)
            m_v = std::move(v);
    }
    template <class T>
    requires std::is_base_of_v<Object, T> Value(std::shared_ptr<T> v)
        : Value(std::shared_ptr<Object>(std::move(v))) {}
    // Any other pointer would silently become a Boolean.
    template <class T> Value(T*) = delete;

    Kind kind() const { return Kind(m_v.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_integer() const { return kind() == Kind::Integer; }
    bool is_real() const { return kind() == Kind::Real; }
    // Integer or real; a Boolean is not a number.
    bool is_number() const { return is_integer() || is_real(); }
    bool is_string() const { return kind() == Kind::String; }
    bool is_data() const { return kind() == Kind::Data; }
    bool is_date() const { return kind() == Kind::Date; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_dictionary() const { return kind() == Kind::Dictionary; }
    bool is_object() const { return kind() == Kind::Object; }

    // Booleans, and numbers (true when not zero).
    bool to_bool(bool fallback = false) const;
    // Integers; reals truncated toward zero and saturated (NaN gives the
    // fallback); Booleans as 0 and 1.
    std::int64_t to_integer(std::int64_t fallback = 0) const;
    int to_int(int fallback = 0) const;
    // Reals, integers, Booleans as 0 and 1.
    double to_real(double fallback = 0) const;
    QString to_string(const QString& fallback = {}) const;
    QByteArray to_data(const QByteArray& fallback = {}) const;
    Date to_date(Date fallback = {}) const;
    ValueList to_array() const;
    ValueMap to_dictionary() const;
    std::shared_ptr<Object> to_object() const;
    // The object when it is a T (or derives from it), else nullptr.
    template <class T> std::shared_ptr<T> to_object_as() const {
        return std::dynamic_pointer_cast<T>(to_object());
    }

    // Borrowed views without a copy; nullptr for another kind. Valid while
    // this value is alive and unchanged.
    const QString* string_if() const { return std::get_if<QString>(&m_v); }
    const QByteArray* data_if() const { return std::get_if<QByteArray>(&m_v); }
    const ValueList* array_if() const { return std::get_if<ValueList>(&m_v); }
    const ValueMap* dictionary_if() const { return std::get_if<ValueMap>(&m_v); }
    const Object* object_if() const;

    // The member of a dictionary, the element of an array; null when this is
    // not a dictionary (array) or has no such member (element).
    Value value(const QString& key) const;
    Value at(qsizetype index) const;
    bool contains(const QString& key) const;
    // Elements of an array, members of a dictionary, else 0.
    qsizetype size() const;

    // A readable text of the whole value, for logs and for answers that
    // show values of any kind as text.
    QString description() const;

    // Value equality: dictionaries and arrays member by member, integers and
    // reals by numeric value (1 == 1.0), Booleans only with Booleans, dates by
    // time, objects by Object::is_equal.
    friend bool operator==(const Value& a, const Value& b);

private:
    std::variant<std::monostate, bool, std::int64_t, double, QString, QByteArray, Date, ValueList, ValueMap,
                 std::shared_ptr<Object>>
        m_v;
};

// "null", "boolean", "integer", ... for messages.
const char* kind_name(Value::Kind kind);

} // namespace plat

#include "Platform/Foundation/ValueMapInline.h"

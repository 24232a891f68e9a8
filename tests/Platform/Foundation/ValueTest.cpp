/*
 * Tests Value, a variant that holds null, a Boolean, a number, a string, data, a date, an array, a
 * dictionary or a shared object. The tests go from construction through reading with fallbacks and
 * number conversion to equality, copying and the text form. Two small Object subclasses serve as
 * payloads: Colour compares by content, while Plain keeps the inherited comparison.
 */
#include "Platform/Foundation/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using plat::Value;
using plat::ValueList;
using plat::ValueMap;

class Colour : public plat::Object {
public:
    explicit Colour(double r) : red(r) {}
    QString class_name() const override { return QStringLiteral("Colour"); }
    bool is_equal(const plat::Object& other) const override {
        // The cast gives null for an object of another class, so such a comparison ends as false
        // without reading a red that isn't there.
        auto* o = dynamic_cast<const Colour*>(&other);
        return o && o->red == red;
    }
    double red;
};

// Leaves is_equal to the base class; the equality rows expect two separate instances to differ and
// one shared instance to equal itself.
class Plain : public plat::Object {
public:
    QString class_name() const override { return QStringLiteral("Plain"); }
};

TEST(ValueTest, EachConstructorGivesItsKind) {
    // A null shared_ptr must become Null and not an Object that holds nothing, so code that checks
    // the kind needs no second check of the pointer. The byte array is given its length because
    // its first byte is zero.
    struct Row {
        const char* name;
        Value value;
        Value::Kind kind;
    } rows[] = {
        {"default", Value(), Value::Kind::Null},
        {"nullptr", Value(nullptr), Value::Kind::Null},
        {"bool", Value(true), Value::Kind::Bool},
        {"int", Value(3), Value::Kind::Integer},
        {"long long", Value(1LL << 40), Value::Kind::Integer},
        {"double", Value(2.5), Value::Kind::Real},
        {"utf8 literal", Value("é"), Value::Kind::String},
        {"QString", Value(QStringLiteral("x")), Value::Kind::String},
        {"QByteArray", Value(QByteArray("\0\1", 2)), Value::Kind::Data},
        {"date", Value(plat::Date(5)), Value::Kind::Date},
        {"array", Value(ValueList{1, 2}), Value::Kind::Array},
        {"dictionary", Value(ValueMap{{"a", 1}}), Value::Kind::Dictionary},
        {"object", Value(std::make_shared<Plain>()), Value::Kind::Object},
        {"null object", Value(std::shared_ptr<Plain>()), Value::Kind::Null},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.value.kind(), r.kind);
    }
    EXPECT_EQ(Value("é").to_string(), QString::fromUtf8("é"));
}

TEST(ValueTest, AccessorsOfTheWrongKindGiveTheFallback) {
    // None of these is a number or a Boolean, so the numeric accessors have to fall back for all
    // of them; text isn't parsed.
    const Value values[] = {Value(),
                            Value("text"),
                            Value(QByteArray("d")),
                            Value(plat::Date(1)),
                            Value(ValueList{1}),
                            Value(ValueMap{{"k", 1}}),
                            Value(std::make_shared<Plain>())};
    for (const Value& v : values) {
        SCOPED_TRACE(v.description().toStdString());
        // The fallback is true, so a kind that simply read as false would be caught.
        EXPECT_EQ(v.to_bool(true), true);
        EXPECT_EQ(v.to_integer(-7), -7);
        EXPECT_EQ(v.to_int(-7), -7);
        EXPECT_EQ(v.to_real(-1.5), -1.5);
        // The guards below skip the one accessor that fits the value's own kind; the others must
        // still give their fallback or an empty result.
        if (!v.is_string()) {
            EXPECT_EQ(v.to_string(QStringLiteral("fb")), QStringLiteral("fb"));
        }
        if (!v.is_array()) {
            EXPECT_TRUE(v.to_array().isEmpty());
        }
        if (!v.is_dictionary()) {
            EXPECT_TRUE(v.to_dictionary().isEmpty());
            EXPECT_TRUE(v.value(QStringLiteral("k")).is_null());
        }
        if (!v.is_object()) {
            EXPECT_EQ(v.to_object(), nullptr);
        }
        // The one array here has a single element, so index 5 is out of range for it, and the
        // other kinds have no elements. Both cases give null.
        EXPECT_TRUE(v.at(5).is_null());
    }
}

TEST(ValueTest, NumbersConvertAmongThemselves) {
    const double inf = std::numeric_limits<double>::infinity();
    const auto max = std::numeric_limits<std::int64_t>::max();
    const auto min = std::numeric_limits<std::int64_t>::min();
    // Reals lose their fraction toward zero, so -3.9 gives -3 and not -4.
    EXPECT_EQ(Value(3.9).to_integer(), 3);
    EXPECT_EQ(Value(-3.9).to_integer(), -3);
    EXPECT_EQ(Value(1e300).to_integer(), max);
    EXPECT_EQ(Value(-inf).to_integer(), min);
    EXPECT_EQ(Value(std::nan("")).to_integer(9), 9);
    // The largest 64-bit integer is about 9.223e18, so 9.3e18 is clamped to it, as 1e300 is. NaN
    // has no nearest integer and takes the fallback.
    EXPECT_EQ(Value(9.3e18).to_integer(), max);
    // Also clamped: keeping just the low 32 bits of 2^40 would give 0.
    EXPECT_EQ(Value(1LL << 40).to_int(), std::numeric_limits<int>::max());
    EXPECT_EQ(Value(true).to_integer(), 1);
    EXPECT_EQ(Value(7).to_real(), 7.0);
    EXPECT_TRUE(Value(0.5).to_bool());
    // Zero is a real answer, so the fallback of true must not replace it.
    EXPECT_FALSE(Value(0).to_bool(true));
    // A Boolean converts to 1 but doesn't count as a number, in line with the equality row where
    // true and 1 differ.
    EXPECT_FALSE(Value(true).is_number());
}

TEST(ValueTest, EqualityIsByValue) {
    auto shared = std::make_shared<Plain>();
    // For "huge real is not max int", note that 9.3e18 converts to the largest integer by
    // clamping. Comparing through to_integer would call the two equal, so equality needs a more
    // careful test.
    struct Row {
        const char* name;
        Value a, b;
        bool equal;
    } rows[] = {
        {"null", Value(), Value(), true},
        {"int and equal real", Value(1), Value(1.0), true},
        {"int and fractional real", Value(1), Value(1.5), false},
        {"huge real is not max int", Value(std::numeric_limits<std::int64_t>::max()), Value(9.3e18), false},
        {"bool is not a number", Value(true), Value(1), false},
        {"string vs data", Value("a"), Value(QByteArray("a")), false},
        {"dates", Value(plat::Date(3)), Value(plat::Date(3)), true},
        {"nested dictionaries", Value(ValueMap{{"a", ValueMap{{"b", ValueList{1, "x"}}}}}),
         Value(ValueMap{{"a", ValueMap{{"b", ValueList{1.0, "x"}}}}}), true},
        {"dictionary member differs", Value(ValueMap{{"a", 1}}), Value(ValueMap{{"a", 2}}), false},
        {"dictionary key differs", Value(ValueMap{{"a", 1}}), Value(ValueMap{{"b", 1}}), false},
        {"array order", Value(ValueList{1, 2}), Value(ValueList{2, 1}), false},
        {"same object", Value(shared), Value(shared), true},
        {"identity objects", Value(std::make_shared<Plain>()), Value(std::make_shared<Plain>()), false},
        {"value objects", Value(std::make_shared<Colour>(0.5)), Value(std::make_shared<Colour>(0.5)), true},
        {"value objects differ", Value(std::make_shared<Colour>(0.5)), Value(std::make_shared<Colour>(1)),
         false},
        {"object vs other class", Value(std::make_shared<Colour>(0.5)), Value(std::make_shared<Plain>()),
         false},
        {"null vs empty string", Value(), Value(""), false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.a == r.b, r.equal);
        // The swapped comparison catches an operator that handles a mixed pair, such as integer
        // and real, in one order alone.
        EXPECT_EQ(r.b == r.a, r.equal);
    }
}

TEST(ValueTest, CopiesShareAndDoNotAlias) {
    ValueMap m{{"list", ValueList{1, 2}}};
    Value a(m);
    Value b = a;
    // Changes m after a was made from it; a must still have one entry, as it may share storage
    // with m but not later writes.
    m.insert(QStringLiteral("extra"), 3);
    EXPECT_EQ(a.size(), 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.value(QStringLiteral("list")).at(1).to_int(), 2);
    EXPECT_TRUE(a.contains(QStringLiteral("list")));
    auto colour = std::make_shared<Colour>(0.25);
    Value c(colour);
    // The very same object comes back, not a copy, and asking for a class it doesn't have gives
    // null.
    EXPECT_EQ(c.to_object_as<Colour>().get(), colour.get());
    EXPECT_EQ(c.to_object_as<Plain>(), nullptr);
}

TEST(ValueTest, DescriptionShowsNestedValues) {
    // The byte array has an explicit length and is shown as hexadecimal digits, two per byte. Null
    // and true appear bare, while the string is quoted, so they can't be confused.
    const Value v(ValueMap{{"a", ValueList{1, 2.5, "s", Value(), true}}, {"d", QByteArray("\x01\xff", 2)}});
    EXPECT_EQ(v.description(), QStringLiteral("{a = (1, 2.5, \"s\", null, true); d = <01ff>}"));
}

} // namespace

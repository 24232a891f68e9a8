/*
 * Holds the JSON writer and reader to exact output, exact error codes and a round trip between
 * them. The tables pair an input with its expected result or its JsonError, and a trace names the
 * row in any failure. Writer and reader are first tested apart; the last test then sends random
 * documents through json_data and json_value and expects the value it began with. Its generators
 * must stay within what the writer accepts.
 */
#include "Platform/Foundation/Json.h"

#include "TestSupport.h"
#include "tests/Support/ResultAssertions.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace {

using plat::JsonError;
using plat::Value;
using plat::ValueList;
using plat::ValueMap;

TEST(JsonWriterTest, GoldenAnswers) {
    struct Row {
        const char* name;
        Value value;
        const char* json;
    } rows[] = {
        {"keys sorted at every level",
         ValueMap{{"zeta", 1},
                  {"alpha", ValueMap{{"y", true}, {"b", ValueList{ValueMap{{"k2", 0}, {"k1", 1}}}}}}},
         R"({"alpha":{"b":[{"k1":1,"k2":0}],"y":true},"zeta":1})"},
        {"slash escaped", ValueMap{{"path", "/home/u/a.txt"}}, R"({"path":"\/home\/u\/a.txt"})"},
        {"escapes", ValueList{QString::fromUtf8("q\" b\\ n\n t\t \x01 é 😀")},
         "[\"q\\\" b\\\\ n\\n t\\t \\u0001 \xc3\xa9 \xf0\x9f\x98\x80\"]"},
        {"integral reals without fraction", ValueList{1440.0, 2.0, 0.5, -0.25, 1e21},
         "[1440,2,0.5,-0.25,1e+21]"},
        {"integers exact", ValueList{std::numeric_limits<long long>::max(), -3}, "[9223372036854775807,-3]"},
        {"null and Booleans", ValueMap{{"a", Value()}, {"b", false}}, R"({"a":null,"b":false})"},
        {"empty containers", ValueList{ValueList{}, ValueMap{}}, "[[],{}]"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto data = plat::json_data(r.value);
        // A failed assertion here leaves the whole test, so value() is not reached on an error and
        // later rows do not run.
        ASSERT_OK(data);
        EXPECT_EQ(data.value(), QByteArray(r.json));
    }
    // Slashes are escaped unless this option is off. A failed write becomes empty bytes through
    // value_or and so fails the comparison.
    EXPECT_EQ(plat::json_data(ValueMap{{"p", "/"}}, {.escape_slash = false}).value_or({}), R"({"p":"/"})");
    EXPECT_EQ(plat::json_data(ValueMap{{"a", ValueList{1}}}, {.pretty = true}).value_or({}),
              "{\n  \"a\" : [\n    1\n  ]\n}");
}

TEST(JsonWriterTest, UnwritableValuesFailAndFallBack) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char* name;
        Value value;
        JsonError error;
    } rows[] = {
        {"NaN", ValueMap{{"x", std::numeric_limits<double>::quiet_NaN()}}, JsonError::NonFinite},
        {"infinity deep inside", ValueMap{{"a", ValueList{ValueMap{{"b", -inf}}}}}, JsonError::NonFinite},
        {"lone surrogate", ValueList{QString(QChar(0xD83D))}, JsonError::BadText},
        {"lone surrogate in a key", ValueMap{{QString(QChar(0xDE00)), 1}}, JsonError::BadText},
        {"data", ValueList{QByteArray("x")}, JsonError::NotEncodable},
        {"date", ValueList{plat::Date(1)}, JsonError::NotEncodable},
        {"fragment", Value("text"), JsonError::NotEncodable},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto data = plat::json_data(r.value);
        ASSERT_FALSE(data.ok());
        EXPECT_EQ(data.error().code, int(r.error));
        // The caller still gets a well-formed answer: the fallback replaces the whole document,
        // not just the value that could not be written.
        EXPECT_EQ(plat::json_data_or(r.value, plat::JsonUnencodableAnswer),
                  QByteArray(R"({"error":"the answer could not be encoded as JSON","ok":false})"));
    }
    // The same kind of bare string is refused in the "fragment" row; only the option makes it
    // writable.
    EXPECT_EQ(plat::json_data(Value("x"), {.allow_fragments = true}).value_or({}), "\"x\"");
}

TEST(JsonReaderTest, ReadsWhatTheGrammarAllows) {
    struct Row {
        const char* json;
        // Numbers at the limits differ in kind: 9223372036854775807 still fits long long, one more
        // is read as a real, and 1e-400 underflows to 0.0 without an error.
        Value value;
    } rows[] = {
        {R"( {"cmd":"ping"} )", ValueMap{{"cmd", "ping"}}},
        {"\n\t[1, -2, 3.0, 1e2, 0.5, -0]\r\n", ValueList{1, -2, 3.0, 100.0, 0.5, 0}},
        {R"({"a":null,"b":true,"c":false,"d":{}})",
         ValueMap{{"a", Value()}, {"b", true}, {"c", false}, {"d", ValueMap{}}}},
        {R"(["\/\"\\\b\f\n\r\t\u00e9\ud83d\ude00"])", ValueList{QString::fromUtf8("/\"\\\b\f\n\r\t\u00e9😀")}},
        {"[\"\xc3\xa9\xf0\x9f\x98\x80\"]", ValueList{QString::fromUtf8("é😀")}},
        {"[9223372036854775807, 9223372036854775808]",
         ValueList{std::numeric_limits<long long>::max(), 9223372036854775808.0}},
        {"[1e-400]", ValueList{0.0}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.json);
        auto v = plat::json_value(r.json);
        ASSERT_OK(v);
        EXPECT_EQ(v.value(), r.value);
    }
    // Integers and reals keep their kinds; null stays distinct from absent.
    auto v = plat::json_value("[3, 3.0, null]").value_or({});
    EXPECT_TRUE(v.at(0).is_integer());
    EXPECT_TRUE(v.at(1).is_real());
    EXPECT_TRUE(v.at(2).is_null());
    EXPECT_EQ(v.size(), 3);
}

TEST(JsonReaderTest, RefusesWhatIsNotStrictJson) {
    struct Row {
        const char* name;
        // Held as QByteArray since the "too deep" row is built at run time by joining two runs of
        // 600 brackets.
        QByteArray json;
        // Tells bad grammar from good grammar with an unacceptable value: 1e400 is a well-formed
        // number but overflows a double, so it gives NonFinite rather than Syntax.
        JsonError error;
    } rows[] = {
        {"empty", "", JsonError::Syntax},
        {"blank", "  \n", JsonError::Syntax},
        {"lone string", "\"ping\"", JsonError::Syntax},
        {"lone number", "3", JsonError::Syntax},
        {"unquoted key", "{cmd:\"ping\"}", JsonError::Syntax},
        {"trailing comma", "[1,]", JsonError::Syntax},
        {"trailing text", "{} x", JsonError::Syntax},
        {"two values", "{}{}", JsonError::Syntax},
        {"single quotes", "['a']", JsonError::Syntax},
        {"leading zero", "[01]", JsonError::Syntax},
        {"bare fraction", "[.5]", JsonError::Syntax},
        {"plus sign", "[+1]", JsonError::Syntax},
        {"NaN word", "[NaN]", JsonError::Syntax},
        {"raw control character", "[\"a\tb\"]", JsonError::Syntax},
        {"unterminated", "[\"abc", JsonError::Syntax},
        {"bad escape", R"(["\x"])", JsonError::Syntax},
        {"comment", "[1 /* c */]", JsonError::Syntax},
        {"duplicate key", R"({"a":1,"b":2,"a":3})", JsonError::DuplicateKey},
        {"duplicate nested key", R"({"x":{"k":1,"k":1}})", JsonError::DuplicateKey},
        {"too large", "[1e400]", JsonError::NonFinite},
        {"too large negative", "[-123456789e400]", JsonError::NonFinite},
        {"bad UTF-8", "[\"\xff\"]", JsonError::BadText},
        {"overlong UTF-8", "[\"\xc0\xaf\"]", JsonError::BadText},
        {"encoded surrogate", "[\"\xed\xa0\x80\"]", JsonError::BadText},
        {"truncated UTF-8", "[\"\xe2\x82\"]", JsonError::BadText},
        {"lone surrogate escape", R"(["\ud83d"])", JsonError::BadText},
        {"reversed surrogates", R"(["\ude00\ud83d"])", JsonError::BadText},
        {"too deep", QByteArray(600, '[') + QByteArray(600, ']'), JsonError::TooDeep},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto v = plat::json_value(r.json);
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.error().code, int(r.error)) << v.error().description.toStdString();
    }
    EXPECT_EQ(plat::json_value("\"ping\"", {.allow_fragments = true}).value_or({}), Value("ping"));
}

TEST(JsonTest, WrittenTextReadsBackEqual) {
    // The fixed seed makes a failing document come up again on the next run of the same build.
    std::mt19937 rng(3);
    auto random_string = [&] {
        QString s;
        // Covers escaped characters, a control character and two- and three-byte UTF-8. No
        // surrogates belong here: a lone one would make json_data fail with BadText.
        const char16_t pool[] = {u'a', u'/', u'"', u'\\', u'\n', 0x01, 0xE9, 0x4E2D, 0xFFFF};
        for (int i = 0, n = int(rng() % 8); i < n; ++i)
            s += QChar(pool[rng() % std::size(pool)]);
        // Adds the surrogate pair as a whole, so the four-byte case is covered without ever
        // splitting it.
        if (rng() % 4 == 0)
            s += QString::fromUtf8("😀");
        return s;
    };
    // A std::function, because the lambda calls itself and an auto variable can't be used in its
    // own initializer.
    std::function<Value(int)> random_value = [&](int depth) -> Value {
        // Past depth 3 only the five scalar cases can be drawn, which ends the recursion:
        // containers occur at depths 0 to 3, and depth 4 holds leaves.
        switch (depth > 3 ? rng() % 5 : rng() % 7) {
        case 0:
            return Value();
        case 1:
            return Value(rng() % 2 == 0);
        case 2:
            // Widening before the subtraction keeps it signed; the range is -2147483648 to
            // 2147483647.
            return Value(static_cast<long long>(rng()) - (1LL << 31));
        case 3:
            // Sevenths rarely end in binary or decimal, so the writer must give enough digits to
            // restore the same double. A multiple of 7 gives an integral real: 14 / 7.0 is written
            // as 2 and read back as an integer, so the final comparison relies on equality across
            // number kinds.
            return Value(double(rng()) / 7.0);
        case 4:
            return Value(random_string());
        case 5: {
            ValueList l;
            for (int i = 0, n = int(rng() % 4); i < n; ++i)
                l.append(random_value(depth + 1));
            return l;
        }
        default: {
            ValueMap m;
            // Two draws may give the same key, such as the empty string, leaving fewer than n
            // entries. C++ does not fix which argument draws from rng first, so another compiler
            // may build different documents from the same seed.
            for (int i = 0, n = int(rng() % 4); i < n; ++i)
                m.insert(random_string(), random_value(depth + 1));
            return m;
        }
        }
    };
    for (int i = 0; i < 300; ++i) {
        // The outer list is needed because random_value may return a scalar, which both sides
        // refuse at the top level by default.
        const Value v = ValueList{random_value(0)};
        auto data = plat::json_data(v);
        ASSERT_OK(data);
        auto back = plat::json_value(data.value());
        ASSERT_OK(back) << data.value().toStdString();
        EXPECT_EQ(back.value(), v) << data.value().toStdString();
    }
}

} // namespace

/*
 * Checks the formatter and the number-prefix parsers against fixed expected results, independent
 * of the process locale. One shared table of conversions runs twice, first under whatever locale
 * is current and then under a comma-decimal one, so both runs must give identical text. The locale
 * is process-wide state, so the second test holds a guard that puts the old one back when it ends.
 */
#include "Platform/Foundation/Format.h"

#include <clocale>

#include <gtest/gtest.h>

using plat::format;

namespace {

// Runs the body under a comma-decimal locale (the process-wide C locale
// that Qt installs from the environment at start-up).
class CommaLocale {
public:
    CommaLocale() {
        // Copied into a string because later setlocale calls may overwrite the returned buffer.
        m_old = std::setlocale(LC_ALL, nullptr);
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
            if (std::setlocale(LC_ALL, name)) {
                m_active = true;
                break;
            }
        }
    }
    // Also runs when a failed ASSERT returns early, so later tests don't inherit the comma.
    ~CommaLocale() { std::setlocale(LC_ALL, m_old.c_str()); }
    bool active() const { return m_active; }

private:
    std::string m_old;
    bool m_active = false;
};

struct Row {
    const char* fmt;
    std::initializer_list<plat::FormatArg> args;
    const char* expected;
};

void check_rows() {
    // 0.5 is an exact tie and rounds to the even 0; -0.05 is stored slightly further from zero, so
    // it gives -0.1.
    const Row rows[] = {
        {"%f", {1.5}, "1.500000"},
        {"%.2f", {3.14159}, "3.14"},
        {"%.2f", {2.675}, "2.67"}, // binary value below .675, as printf
        {"%.0f", {0.5}, "0"},
        {"%.1f", {-0.05}, "-0.1"},
        {"%f;%f;%f;%f", {0.1, 0.2, 0.3, 1.0}, "0.100000;0.200000;0.300000;1.000000"},
        {"%02X%02X%02X", {255, 8, 0}, "FF0800"},
        {"%04x", {0xab}, "00ab"},
        {"%d items", {42}, "42 items"},
        {"%5d|%-5d|%05d", {-42, 7, -3}, "  -42|7    |-0003"},
        {"%s [Line %d] ", {"main", 12}, "main [Line 12] "},
        {"%@ and %@", {"a", "b"}, "a and b"},
        {"100%%", {}, "100%"},
        {"%e", {12345.678}, "1.234568e+04"},
        {"%g", {0.0001}, "0.0001"},
        {"%g", {1e20}, "1e+20"},
        {"%lu %lld", {5ul, -6ll}, "5 -6"},
        {"%+.1f", {2.0}, "+2.0"},
        {"%.3s", {"abcdef"}, "abc"},
        {"%d %d", {1}, "1 "}, // a missing argument formats as nothing
        {"%k", {1}, "%k"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fmt);
        EXPECT_EQ(format(r.fmt, r.args), QString::fromUtf8(r.expected));
    }
}

} // namespace

TEST(FormatTest, PrintfConversions) {
    check_rows();
}

TEST(FormatTest, IgnoresACommaDecimalLocale) {
    CommaLocale locale;
    ASSERT_TRUE(locale.active()) << "the test set-up installs de_DE.UTF-8";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", 1.5);
    ASSERT_STREQ(buf, "1,5") << "the locale really is comma-decimal";
    check_rows();
    EXPECT_DOUBLE_EQ(plat::parse_double_prefix(u"2.5"), 2.5);
}

TEST(FormatTest, ParsesPrefixes) {
    struct Row {
        const char* text;
        double value;
        // Counts skipped leading spaces too: "  -3" uses 4 characters, while "7,5" stops at the
        // comma after 1.
        qsizetype consumed;
    } rows[] = {
        {"12.5px", 12.5, 4}, {"  -3", -3, 4}, {"+.5", 0.5, 3}, {"1e3x", 1000, 3},
        {"abc", 0, 0},       {"", 0, 0},      {"--5", 0, 0},   {"7,5", 7, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        // No row expects -1, so a count left unwritten fails.
        qsizetype consumed = -1;
        EXPECT_DOUBLE_EQ(plat::parse_double_prefix(QString::fromUtf8(r.text), &consumed), r.value);
        EXPECT_EQ(consumed, r.consumed);
    }
    EXPECT_EQ(plat::parse_integer_prefix(u"  42abc"), 42);
    EXPECT_EQ(plat::parse_integer_prefix(u"-17"), -17);
    // Too large for long long, so the result is clamped to the maximum instead of wrapping.
    EXPECT_EQ(plat::parse_integer_prefix(u"99999999999999999999999"), std::numeric_limits<long long>::max());
    EXPECT_EQ(plat::parse_integer_prefix(u"x"), 0);
}

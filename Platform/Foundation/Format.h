#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <initializer_list>
#include <optional>

namespace plat {

// One argument of format(): an integer, a real or a text.
class FormatArg {
public:
    enum class Kind { Signed, Unsigned, Real, Text };

    FormatArg(int v) : m_kind(Kind::Signed), m_int(v) {}
    FormatArg(long v) : m_kind(Kind::Signed), m_int(v) {}
    FormatArg(long long v) : m_kind(Kind::Signed), m_int(v) {}
    FormatArg(unsigned v) : m_kind(Kind::Unsigned), m_uint(v) {}
    FormatArg(unsigned long v) : m_kind(Kind::Unsigned), m_uint(v) {}
    FormatArg(unsigned long long v) : m_kind(Kind::Unsigned), m_uint(v) {}
    FormatArg(double v) : m_kind(Kind::Real), m_real(v) {}
    FormatArg(const QString& v) : m_kind(Kind::Text), m_text(v) {}
    FormatArg(const char* v) : m_kind(Kind::Text), m_text(QString::fromUtf8(v)) {}

    Kind kind() const { return m_kind; }
    long long as_signed() const;
    unsigned long long as_unsigned() const;
    double as_real() const;
    QString as_text() const;

private:
    Kind m_kind;
    long long m_int = 0;
    unsigned long long m_uint = 0;
    double m_real = 0;
    QString m_text;
};

// printf-style formatting that never reads the process locale: "." is always
// the decimal point and digits are ASCII. Understands the flags "-+ 0#",
// width, precision, the length modifiers h, l, ll, q, z (ignored), and the
// conversions d i u x X o f F e E g G s @ c %. A missing argument formats as
// nothing; an unknown conversion is copied as written.
QString format(QStringView fmt, std::initializer_list<FormatArg> args);
inline QString format(const char* fmt, std::initializer_list<FormatArg> args) {
    return format(QString::fromUtf8(fmt), args);
}

// Parses the longest prefix of `text` that reads as a decimal real ("12.5px"
// gives 12.5), after leading white space, like strtod in the C locale.
// Nothing readable gives 0 and `consumed` 0.
double parse_double_prefix(QStringView text, qsizetype* consumed = nullptr);
// The same for an integer with an optional sign; saturates at the limits.
long long parse_integer_prefix(QStringView text, qsizetype* consumed = nullptr);

} // namespace plat

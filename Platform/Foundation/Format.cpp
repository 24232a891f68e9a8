/*
 * Formats text in the printf manner and parses numbers from the start of a text, both without the
 * process locale. format() walks the format string once, gathers each directive into a Spec, takes
 * the next argument and lets the conversion letter decide how that argument is read. Numbers
 * become bare digits first, and pad() then adds sign, prefix and filling. The FormatArg accessors
 * convert between kinds, and for text they rely on the prefix parsers at the end, so a text
 * argument may feed a numeric conversion.
 */
#include "Platform/Foundation/Format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace plat {

// Reads the argument as the conversion wants it, whatever kind was passed. An unsigned value above
// the signed range wraps: 18446744073709551615 becomes -1. Text gives its leading integer, so
// "12px" is 12 and "px" is 0.
long long FormatArg::as_signed() const {
    switch (m_kind) {
    case Kind::Signed:
        return m_int;
    case Kind::Unsigned:
        return static_cast<long long>(m_uint);
    case Kind::Real:
        return static_cast<long long>(m_real);
    case Kind::Text:
        return parse_integer_prefix(m_text);
    }
    return 0;
}

// The mirror of as_signed(): a negative value wraps, so -1 printed with %x gives sixteen f's.
unsigned long long FormatArg::as_unsigned() const {
    switch (m_kind) {
    case Kind::Signed:
        return static_cast<unsigned long long>(m_int);
    case Kind::Unsigned:
        return m_uint;
    case Kind::Real:
        return static_cast<unsigned long long>(m_real);
    case Kind::Text:
        return static_cast<unsigned long long>(parse_integer_prefix(m_text));
    }
    return 0;
}

double FormatArg::as_real() const {
    switch (m_kind) {
    case Kind::Signed:
        return double(m_int);
    case Kind::Unsigned:
        return double(m_uint);
    case Kind::Real:
        return m_real;
    case Kind::Text:
        return parse_double_prefix(m_text);
    }
    return 0;
}

QString FormatArg::as_text() const {
    switch (m_kind) {
    case Kind::Signed:
        return QString::number(m_int);
    case Kind::Unsigned:
        return QString::number(m_uint);
    case Kind::Real:
        // Calls back into format(), where 'g' reads the argument through as_real(), so this
        // doesn't recurse. Six significant digits apply: 1234567.0 becomes "1.23457e+06".
        return format(u"%g", {m_real});
    case Kind::Text:
        return m_text;
    }
    return {};
}

namespace {

struct Spec {
    bool left = false, plus = false, space = false, zero = false, alt = false;
    int width = 0;
    // -1 means that none was given, which differs from 0: "%.0f" has no decimals, while "%f" has
    // six.
    int precision = -1;
};

// Expects the magnitude, as the caller strips the sign and pad() puts it back. The text is built
// in lower case and raised only at the end, because the exponent is searched for as 'e'.
std::string real_digits(double v, char conv, int precision, bool alt) {
    if (std::isnan(v))
        return (conv >= 'A' && conv <= 'Z') ? "NAN" : "nan";
    if (std::isinf(v))
        return (conv >= 'A' && conv <= 'Z') ? "INF" : "inf";
    char buf[512];
    std::to_chars_result r{};
    const int p = precision < 0 ? 6 : precision;
    switch (conv) {
    case 'f':
    case 'F':
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, p);
        break;
    case 'e':
    case 'E':
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, p);
        break;
    default: // g, G
        // For g the precision counts significant digits, of which there must be at least one.
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, p == 0 ? 1 : p);
        break;
    }
    if (r.ec != std::errc())
        return "0";
    std::string s(buf, r.ptr);
    if (conv == 'e' || conv == 'E' || conv == 'g' || conv == 'G') {
        // printf writes at least two exponent digits.
        const auto e = s.find('e');
        if (e != std::string::npos) {
            std::string mant = s.substr(0, e);
            std::string exp = s.substr(e + 1);
            char sign = '+';
            if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) {
                sign = exp[0];
                exp.erase(0, 1);
            }
            if (exp.size() < 2)
                exp.insert(0, 2 - exp.size(), '0');
            s = mant + "e" + sign + exp;
        }
    }
    // With '#', a number without decimals still shows its point: 3 becomes "3.".
    if (alt && (conv == 'f' || conv == 'F') && p == 0)
        s += '.';
    if (conv == 'E' || conv == 'G')
        for (char& c : s)
            c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string unsigned_digits(unsigned long long v, int base, bool upper) {
    // Room for 64 binary digits, the longest an unsigned 64-bit value can be in any base.
    char buf[72];
    auto r = std::to_chars(buf, buf + sizeof buf, v, base);
    std::string s(buf, r.ptr);
    if (upper)
        for (char& c : s)
            c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Applies sign, precision (minimum digits for integers) and width padding.
QString pad(std::string digits, bool negative, const Spec& spec, bool numeric, bool integer,
            const std::string& prefix = {}) {
    // Integer precision is a minimum digit count: "%.3d" of 7 gives "007", and "%.0d" of 0 gives
    // no digits at all.
    if (integer && spec.precision >= 0) {
        if (spec.precision == 0 && digits == "0")
            digits.clear();
        if (int(digits.size()) < spec.precision)
            digits.insert(0, spec.precision - digits.size(), '0');
    }
    std::string sign;
    if (numeric) {
        if (negative)
            sign = "-";
        else if (spec.plus)
            sign = "+";
        else if (spec.space)
            sign = " ";
    }
    sign += prefix;
    const int len = int(sign.size() + digits.size());
    if (len < spec.width) {
        const int fill = spec.width - len;
        // Zeros go between sign and digits, spaces before the sign: "%05d" of -42 has length 3, so
        // two zeros give "-0042". A '-' flag or an integer precision switches zero filling off, so
        // "%06.3d" of 7 gives "   007".
        const bool zero_fill = spec.zero && !spec.left && numeric && !(integer && spec.precision >= 0);
        if (spec.left)
            digits.append(fill, ' ');
        else if (zero_fill)
            digits.insert(0, fill, '0');
        else
            sign.insert(0, fill, ' ');
    }
    return QString::fromStdString(sign + digits);
}

} // namespace

QString format(QStringView fmt, std::initializer_list<FormatArg> args) {
    QString out;
    out.reserve(fmt.size() + 16);
    auto next = args.begin();
    const qsizetype n = fmt.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = fmt[i];
        if (c != u'%') {
            out += c;
            continue;
        }
        // Remembers the '%', so that an unfinished or unknown directive can be copied out whole.
        const qsizetype start = i;
        Spec spec;
        ++i;
        for (; i < n; ++i) {
            const char16_t f = fmt[i].unicode();
            if (f == u'-')
                spec.left = true;
            else if (f == u'+')
                spec.plus = true;
            else if (f == u' ')
                spec.space = true;
            else if (f == u'0')
                spec.zero = true;
            else if (f == u'#')
                spec.alt = true;
            else
                break;
        }
        if (i < n && fmt[i] == u'*') {
            // A '*' takes its number from the arguments, ahead of the value to be printed. A
            // negative width means left alignment: -8 acts like "%-8d".
            spec.width = next != args.end() ? int((next++)->as_signed()) : 0;
            if (spec.width < 0) {
                spec.left = true;
                spec.width = -spec.width;
            }
            ++i;
        }
        while (i < n && fmt[i].isDigit() && fmt[i].unicode() < 128)
            spec.width = spec.width * 10 + (fmt[i++].unicode() - u'0');
        if (i < n && fmt[i] == u'.') {
            ++i;
            // A point with no digits means precision 0. A negative number from '*' stays negative
            // and so reads as no precision given.
            spec.precision = 0;
            if (i < n && fmt[i] == u'*') {
                spec.precision = next != args.end() ? int((next++)->as_signed()) : 0;
                ++i;
            }
            while (i < n && fmt[i].isDigit() && fmt[i].unicode() < 128)
                spec.precision = spec.precision * 10 + (fmt[i++].unicode() - u'0');
        }
        // The length modifiers can be skipped because each FormatArg already carries its own kind
        // and full width.
        while (i < n && (fmt[i] == u'h' || fmt[i] == u'l' || fmt[i] == u'q' || fmt[i] == u'z' ||
                         fmt[i] == u'j' || fmt[i] == u't' || fmt[i] == u'L'))
            ++i;
        // The text ended inside a directive, so it is kept as written: "50%" stays "50%".
        if (i >= n) {
            out += fmt.mid(start);
            break;
        }
        const char conv = char(fmt[i].unicode());
        if (conv == '%') {
            out += u'%';
            continue;
        }
        // The cast to char drops the high byte, so U+0164 would pass for 'd' (0x64); the range
        // test rejects it.
        const bool known = QByteArrayView("diuxXofFeEgGs@c").contains(conv) && fmt[i].unicode() < 128;
        if (!known) {
            out += fmt.mid(start, i - start + 1);
            continue;
        }
        // Only the directive vanishes; the literal text after it is still copied.
        if (next == args.end())
            continue;
        const FormatArg& arg = *next++;
        switch (conv) {
        case 'd':
        case 'i': {
            const long long v = arg.as_signed();
            // Negated in unsigned arithmetic, because the lowest long long has no positive
            // counterpart: it yields 9223372036854775808 without signed overflow.
            const unsigned long long mag = v < 0 ? 0ull - static_cast<unsigned long long>(v) : v;
            out += pad(unsigned_digits(mag, 10, false), v < 0, spec, true, true);
            break;
        }
        case 'u':
            out += pad(unsigned_digits(arg.as_unsigned(), 10, false), false, spec, true, true);
            break;
        case 'x':
        case 'X':
        case 'o': {
            const unsigned long long v = arg.as_unsigned();
            std::string prefix;
            // Zero gets no prefix: "%#x" of 0 is "0", of 255 "0xff".
            if (spec.alt && v != 0)
                prefix = conv == 'o' ? "0" : (conv == 'x' ? "0x" : "0X");
            // These conversions show no sign, so the plus and space flags are cleared in a copy:
            // "%+x" of 255 gives "ff".
            Spec s = spec;
            s.plus = s.space = false;
            out += pad(unsigned_digits(v, conv == 'o' ? 8 : 16, conv == 'X'), false, s, true, true, prefix);
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G': {
            const double v = arg.as_real();
            // signbit rather than v < 0, so that -0.0 keeps its minus; a NaN never shows one.
            const bool negative = std::signbit(v) && !std::isnan(v);
            out +=
                pad(real_digits(std::fabs(v), conv, spec.precision, spec.alt), negative, spec, true, false);
            break;
        }
        case 'c': {
            // Text gives its first UTF-16 unit, while a number is taken as a code point.
            QString text =
                arg.kind() == FormatArg::Kind::Text
                    ? arg.as_text().left(1)
                    : QString::fromUcs4(std::array<char32_t, 1>{char32_t(arg.as_unsigned())}.data(), 1);
            Spec s = spec;
            out += pad(text.toStdString(), false, s, false, false);
            break;
        }
        default: { // s, @
            QString text = arg.as_text();
            // For text the precision is a maximum, counted in UTF-16 units: "%5.3s" of "abcdef"
            // gives "  abc".
            if (spec.precision >= 0)
                text.truncate(spec.precision);
            const int fill = spec.width - int(text.size());
            if (fill > 0)
                text = spec.left ? text + QString(fill, u' ') : QString(fill, u' ') + text;
            out += text;
            break;
        }
        }
    }
    return out;
}

namespace {
qsizetype skip_space(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n' || text[i] == u'\r' ||
                               text[i] == u'\f' || text[i] == u'\v'))
        ++i;
    return i;
}
} // namespace

// Copies the ASCII part into a char buffer for from_chars, one char per UTF-16 unit, so an offset
// in the copy maps straight back to the text. "  -12.5px" starts at 2 and stops at offset 5 of the
// copy: the result is -12.5 and consumed is 7.
double parse_double_prefix(QStringView text, qsizetype* consumed) {
    const qsizetype start = skip_space(text);
    std::string ascii;
    ascii.reserve(64);
    for (qsizetype i = start; i < text.size() && text[i].unicode() < 128 && ascii.size() < 400; ++i)
        ascii += char(text[i].unicode());
    const char* b = ascii.c_str();
    const char* p = b;
    bool negative = false;
    // The sign is taken by hand, since from_chars doesn't accept a '+'.
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    double v = 0;
    auto r = std::from_chars(p, b + ascii.size(), v, std::chars_format::general);
    // from_chars does accept a '-', so a second sign after the one taken above, as in "--5", has
    // to be refused here.
    if (r.ec == std::errc::invalid_argument || *p == '-' || *p == '+') {
        if (consumed)
            *consumed = 0;
        return 0;
    }
    if (r.ec == std::errc::result_out_of_range)
        v = std::numeric_limits<double>::infinity();
    if (consumed)
        *consumed = start + (r.ptr - b);
    return negative ? -v : v;
}

// Gathers the magnitude unsigned and applies the sign and the limits at the end. A sign with no
// digit behind it consumes nothing.
long long parse_integer_prefix(QStringView text, qsizetype* consumed) {
    const qsizetype start = skip_space(text);
    qsizetype i = start;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    const qsizetype digits_start = i;
    unsigned long long mag = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const unsigned d = text[i].unicode() - u'0';
        // Tests before multiplying, so mag never wraps. The loop goes on after an overflow so that
        // consumed still covers all the digits.
        if (mag > (std::numeric_limits<unsigned long long>::max() - d) / 10)
            overflow = true;
        else
            mag = mag * 10 + d;
    }
    if (i == digits_start) {
        if (consumed)
            *consumed = 0;
        return 0;
    }
    if (consumed)
        *consumed = i;
    constexpr auto max = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    // The negative side reaches one further: a magnitude of 9223372036854775808 is the lowest
    // value with a minus, but saturates to the highest without.
    if (negative)
        return (overflow || mag > max + 1) ? std::numeric_limits<long long>::min()
                                           : static_cast<long long>(0ull - mag);
    return (overflow || mag > max) ? std::numeric_limits<long long>::max() : static_cast<long long>(mag);
}

} // namespace plat

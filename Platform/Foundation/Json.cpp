/*
 * Reads JSON text into Value trees and writes them back as UTF-8. Reader is a recursive-descent
 * parser that moves one cursor over the bytes, and Writer walks the tree depth first and appends
 * to one buffer. In both, the inner methods return a bool and leave the error in a member, which
 * run() turns into the Result. The functions at the end build a Reader or Writer for a single run
 * and drop it.
 */
#include "Platform/Foundation/Json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace plat {

namespace {

Error json_error(JsonError code, const QString& text) {
    return Error(QString::fromLatin1(JsonErrorDomain), int(code), text);
}

// Each parse method expects the cursor on the first byte of its item and leaves it just past the
// last one on success. On false the caller must return at once, as the cursor and the output value
// are then in no defined state. The object points into the caller's bytes and options, so both
// must outlive it.
class Reader {
public:
    Reader(const QByteArray& in, const JsonReadOptions& options)
        : m_p(in.constData()), m_end(in.constData() + in.size()), m_begin(in.constData()),
          m_options(options) {}

    Result<Value> run() {
        skip_space();
        if (m_p == m_end)
            return fail(JsonError::Syntax, "no JSON text");
        if (!m_options.allow_fragments && *m_p != '{' && *m_p != '[')
            return fail(JsonError::Syntax, "the top level is not an object or an array");
        Value v;
        // Dereferencing m_error is fine here because every path that returns false has gone
        // through fail().
        if (!parse_value(v, 0))
            return *m_error;
        skip_space();
        if (m_p != m_end)
            return fail(JsonError::Syntax, "text after the JSON value");
        return v;
    }

private:
    // Keeps the first error, whose byte position is where the cursor stood when the trouble was
    // met.
    Error fail(JsonError code, const char* what) {
        if (!m_error)
            m_error = json_error(code, QStringLiteral("The JSON text can't be read: %1 (at byte %2).")
                                           .arg(QLatin1String(what))
                                           .arg(m_p - m_begin));
        return *m_error;
    }
    // Lets a parse method report an error and return false in one statement.
    bool failed(JsonError code, const char* what) {
        fail(code, what);
        return false;
    }

    void skip_space() {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }

    // Doesn't look at what follows the word: in "[nullx]" the word is accepted, and parse_array
    // then stops at the 'x' where it expects ',' or ']'.
    bool literal(const char* word) {
        const std::size_t n = std::strlen(word);
        // The length is tested first, so that memcmp stays inside the input.
        if (std::size_t(m_end - m_p) < n || std::memcmp(m_p, word, n) != 0)
            return failed(JsonError::Syntax, "unknown word");
        m_p += n;
        return true;
    }

    // Picks the parser from the first byte. depth counts the containers around the value, and
    // scalars are checked too: with max_depth 2, "[[1]]" passes with its 1 at depth 2, while
    // "[[[1]]]" fails. This also bounds the recursion, and with it the stack.
    bool parse_value(Value& out, int depth) {
        if (depth > m_options.max_depth)
            return failed(JsonError::TooDeep, "nested too deeply");
        if (m_p == m_end)
            return failed(JsonError::Syntax, "unexpected end");
        switch (*m_p) {
        case '{':
            return parse_object(out, depth);
        case '[':
            return parse_array(out, depth);
        case '"': {
            QString s;
            if (!parse_string(s))
                return false;
            out = Value(std::move(s));
            return true;
        }
        case 't':
            // Set before the word is checked, which does no harm since the value is dropped on
            // failure.
            out = Value(true);
            return literal("true");
        case 'f':
            out = Value(false);
            return literal("false");
        case 'n':
            out = Value();
            return literal("null");
        default:
            // Takes every other byte; what can't start a number is reported there as an unexpected
            // character.
            return parse_number(out);
        }
    }

    bool parse_object(Value& out, int depth) {
        ++m_p; // '{'
        // Built in bulk: one sort at the end, never a shift per member.
        ValueMap::Builder map;
        skip_space();
        // The empty object is handled apart, because the loop below insists on a key. For the same
        // reason a trailing comma is refused: in {"a":1,} the loop meets '}' where a key must
        // stand.
        if (m_p != m_end && *m_p == '}') {
            ++m_p;
            out = Value(map.build());
            return true;
        }
        for (;;) {
            skip_space();
            if (m_p == m_end || *m_p != '"')
                return failed(JsonError::Syntax, "expected a key");
            QString key;
            if (!parse_string(key))
                return false;
            skip_space();
            if (m_p == m_end || *m_p != ':')
                return failed(JsonError::Syntax, "expected ':'");
            ++m_p;
            skip_space();
            Value v;
            if (!parse_value(v, depth + 1))
                return false;
            map.append(std::move(key), std::move(v));
            skip_space();
            if (m_p != m_end && *m_p == ',') {
                ++m_p;
                continue;
            }
            if (m_p != m_end && *m_p == '}') {
                // The count of duplicates is read after build(). The cursor still stands on '}',
                // so the error names the byte of the closing brace, not that of the second key.
                ValueMap built = map.build();
                if (map.dropped_duplicates() > 0)
                    return failed(JsonError::DuplicateKey, "a key occurs twice in one object");
                ++m_p;
                out = Value(std::move(built));
                return true;
            }
            return failed(JsonError::Syntax, "expected ',' or '}'");
        }
    }

    bool parse_array(Value& out, int depth) {
        ++m_p; // '['
        ValueList list;
        skip_space();
        // Tested before the loop, since parse_value() can't read a ']'. That also refuses "[1,]",
        // where the bracket turns up in place of a value.
        if (m_p != m_end && *m_p == ']') {
            ++m_p;
            out = Value(std::move(list));
            return true;
        }
        for (;;) {
            skip_space();
            Value v;
            if (!parse_value(v, depth + 1))
                return false;
            list.append(std::move(v));
            skip_space();
            if (m_p != m_end && *m_p == ',') {
                ++m_p;
                continue;
            }
            if (m_p != m_end && *m_p == ']') {
                ++m_p;
                out = Value(std::move(list));
                return true;
            }
            return failed(JsonError::Syntax, "expected ',' or ']'");
        }
    }

    // The value of one hex digit in either case, or -1 for any other byte.
    static int hex(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    bool parse_hex4(char16_t& out) {
        if (m_end - m_p < 4)
            return failed(JsonError::Syntax, "short \\u escape");
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex(m_p[i]);
            if (h < 0)
                return failed(JsonError::Syntax, "bad \\u escape");
            v = v * 16 + h;
        }
        m_p += 4;
        out = char16_t(v);
        return true;
    }

    // One UTF-8 sequence, checked strictly (no overlongs, no surrogates).
    bool parse_utf8(QString& out) {
        const auto* u = reinterpret_cast<const unsigned char*>(m_p);
        const std::size_t left = std::size_t(m_end - m_p);
        char32_t cp = 0;
        int n = 0;
        // The lead byte gives the length and the top bits. C0 and C1 could only start overlong
        // forms, F5 and up would pass U+10FFFF, and 80 to BF are continuation bytes, so all of
        // these fall to the last branch.
        if (u[0] >= 0xC2 && u[0] <= 0xDF) {
            n = 2;
            cp = u[0] & 0x1F;
        } else if (u[0] >= 0xE0 && u[0] <= 0xEF) {
            n = 3;
            cp = u[0] & 0x0F;
        } else if (u[0] >= 0xF0 && u[0] <= 0xF4) {
            n = 4;
            cp = u[0] & 0x07;
        } else {
            return failed(JsonError::BadText, "invalid UTF-8");
        }
        // Must come before the loop, which reads u[1] to u[n - 1].
        if (left < std::size_t(n))
            return failed(JsonError::BadText, "invalid UTF-8");
        for (int i = 1; i < n; ++i) {
            if ((u[i] & 0xC0) != 0x80)
                return failed(JsonError::BadText, "invalid UTF-8");
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (u[i] & 0x3F);
        }
        // Catches what the lead byte can't show: E0 80 80 is overlong, ED A0 80 is the surrogate
        // U+D800 and F4 90 80 80 is 0x110000. Two-byte forms need no test, as C2 already starts at
        // U+0080.
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return failed(JsonError::BadText, "invalid UTF-8");
        m_p += n;
        // QString holds UTF-16, so a code point above U+FFFF takes two units: U+1F600 becomes D83D
        // DE00.
        if (cp >= 0x10000) {
            out += QChar(QChar::highSurrogate(cp));
            out += QChar(QChar::lowSurrogate(cp));
        } else {
            out += QChar(char16_t(cp));
        }
        return true;
    }

    // Appends to out, alternating between runs of plain bytes and the one special byte that ended
    // each run: a quote, a control character, a UTF-8 lead byte or a backslash.
    bool parse_string(QString& out) {
        ++m_p; // opening quote
        for (;;) {
            // Copy runs of plain ASCII at once.
            const char* run = m_p;
            while (m_p != m_end && static_cast<unsigned char>(*m_p) >= 0x20 &&
                   static_cast<unsigned char>(*m_p) < 0x80 && *m_p != '"' && *m_p != '\\')
                ++m_p;
            // The run may be empty. Its bytes are all below 0x80, where Latin-1 and UTF-8 agree.
            out += QLatin1String(run, m_p - run);
            if (m_p == m_end)
                return failed(JsonError::Syntax, "unterminated string");
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                return true;
            }
            // Control characters must be escaped in JSON, so a raw line break inside a string is
            // an error.
            if (c < 0x20)
                return failed(JsonError::Syntax, "control character in a string");
            if (c >= 0x80) {
                if (!parse_utf8(out))
                    return false;
                continue;
            }
            ++m_p; // backslash
            if (m_p == m_end)
                return failed(JsonError::Syntax, "unterminated escape");
            const char e = *m_p++;
            switch (e) {
            case '"':
                out += QLatin1Char('"');
                break;
            case '\\':
                out += QLatin1Char('\\');
                break;
            case '/':
                out += QLatin1Char('/');
                break;
            case 'b':
                out += QLatin1Char('\b');
                break;
            case 'f':
                out += QLatin1Char('\f');
                break;
            case 'n':
                out += QLatin1Char('\n');
                break;
            case 'r':
                out += QLatin1Char('\r');
                break;
            case 't':
                out += QLatin1Char('\t');
                break;
            case 'u': {
                char16_t unit = 0;
                if (!parse_hex4(unit))
                    return false;
                if (QChar::isHighSurrogate(unit)) {
                    char16_t low = 0;
                    if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                        return failed(JsonError::BadText, "lone surrogate escape");
                    m_p += 2;
                    if (!parse_hex4(low))
                        return false;
                    if (!QChar::isLowSurrogate(low))
                        return failed(JsonError::BadText, "lone surrogate escape");
                    out += QChar(unit);
                    out += QChar(low);
                } else if (QChar::isLowSurrogate(unit)) {
                    return failed(JsonError::BadText, "lone surrogate escape");
                } else {
                    out += QChar(unit);
                }
                break;
            }
            default:
                return failed(JsonError::Syntax, "unknown escape");
            }
        }
    }

    // Roughly the decimal exponent of a number's text: its digits before the
    // point (or minus the zeros after it) plus its exponent. Only its sign
    // matters, to tell overflow from underflow.
    static long long decimal_magnitude(const char* p, const char* end) {
        // Relies on parse_number() having accepted the text, so there is a digit after the sign
        // and after the exponent mark. "1e400" gives 1 + 400 = 401, an overflow; "0.001e-400"
        // gives -2 - 400 = -402, an underflow.
        if (*p == '-')
            ++p;
        long long digits = 0;
        while (p != end && *p == '0')
            ++p;
        while (p != end && *p >= '0' && *p <= '9') {
            ++digits;
            ++p;
        }
        if (p != end && *p == '.') {
            ++p;
            // Zeros after the point count only when no other digit stands before it: "0.001" is
            // small, but "5.001" isn't.
            if (digits == 0) {
                while (p != end && *p == '0') {
                    --digits;
                    ++p;
                }
            }
            while (p != end && *p >= '0' && *p <= '9')
                ++p;
        }
        long long exponent = 0;
        if (p != end && (*p == 'e' || *p == 'E')) {
            ++p;
            const bool negative = *p == '-';
            if (*p == '+' || *p == '-')
                ++p;
            // The limit keeps a very long exponent from overflowing: the value stays below
            // 10,000,000,000, and the digits left over can't change the sign.
            while (p != end && *p >= '0' && *p <= '9' && exponent < 1'000'000'000)
                exponent = exponent * 10 + (*p++ - '0');
            if (negative)
                exponent = -exponent;
        }
        return digits + exponent;
    }

    // Checks the JSON grammar by hand first and only then converts exactly the bytes it covered,
    // because from_chars alone would take forms that JSON forbids, such as "01", "1." or "inf".
    bool parse_number(Value& out) {
        const char* start = m_p;
        bool integral = true;
        if (m_p != m_end && *m_p == '-')
            ++m_p;
        if (m_p == m_end || !(*m_p >= '0' && *m_p <= '9'))
            return failed(JsonError::Syntax, "unexpected character");
        // A leading zero stands alone: of "01" only the 0 is read, and the caller then fails on
        // the 1.
        if (*m_p == '0') {
            ++m_p;
        } else {
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        }
        if (m_p != m_end && *m_p == '.') {
            integral = false;
            ++m_p;
            if (m_p == m_end || !(*m_p >= '0' && *m_p <= '9'))
                return failed(JsonError::Syntax, "digit expected after '.'");
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            integral = false;
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (m_p == m_end || !(*m_p >= '0' && *m_p <= '9'))
                return failed(JsonError::Syntax, "digit expected in the exponent");
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        }
        // Without a point or exponent the number stays an integer if it fits a long long.
        // 9223372036854775808 doesn't, and goes on to become a real; "1e3" is a real from the
        // start.
        if (integral) {
            long long i = 0;
            const auto r = std::from_chars(start, m_p, i);
            if (r.ec == std::errc() && r.ptr == m_p) {
                out = Value(i);
                return true;
            }
        }
        double d = 0;
        const auto r = std::from_chars(start, m_p, d);
        // An out-of-range result is let through, because the text is a well-formed number and its
        // fate is decided next.
        if (r.ptr != m_p || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
            return failed(JsonError::Syntax, "bad number");
        if (r.ec == std::errc::result_out_of_range) {
            // Too small rounds to zero; too large has no finite value.
            if (decimal_magnitude(start, m_p) > 0)
                return failed(JsonError::NonFinite, "number out of range");
            d = 0;
        }
        if (!std::isfinite(d))
            return failed(JsonError::NonFinite, "number out of range");
        out = Value(d);
        return true;
    }

    // The next unread byte; it may equal m_end, so each read is preceded by a test.
    const char* m_p;
    const char* m_end;
    // Kept only to work out the byte offset for error texts.
    const char* m_begin;
    const JsonReadOptions& m_options;
    // Empty until the first failure.
    std::optional<Error> m_error;
};

// On failure m_out holds half a text, which run() never hands out: it returns the error in its
// place. The options are held by reference and must outlive the object.
class Writer {
public:
    explicit Writer(const JsonWriteOptions& options) : m_options(options) {}

    Result<QByteArray> run(const Value& v) {
        if (!m_options.allow_fragments && !v.is_array() && !v.is_dictionary())
            return json_error(JsonError::NotEncodable,
                              QStringLiteral("The top level must be an object or an array."));
        if (!write(v, 0))
            return *m_error;
        return m_out;
    }

private:
    bool failed(JsonError code, const QString& text) {
        m_error = json_error(code, QStringLiteral("The value can't be written as JSON: %1.").arg(text));
        return false;
    }

    // Does nothing in compact form, so write() can call it without asking. In pretty form each
    // level is indented by two spaces.
    void newline(int depth) {
        if (!m_options.pretty)
            return;
        m_out += '\n';
        m_out.append(QByteArray(depth * 2, ' '));
    }

    bool write(const Value& v, int depth) {
        // Uses the reader's default limit and counts depth the same way, so nesting that passes
        // here can also be read back with default options.
        if (depth > JsonReadOptions{}.max_depth)
            return failed(JsonError::TooDeep, QStringLiteral("nested too deeply"));
        switch (v.kind()) {
        case Value::Kind::Null:
            m_out += "null";
            return true;
        case Value::Kind::Bool:
            m_out += v.to_bool() ? "true" : "false";
            return true;
        case Value::Kind::Integer:
            m_out += QByteArray::number(qint64(v.to_integer()));
            return true;
        case Value::Kind::Real:
            return write_real(v.to_real());
        case Value::Kind::String:
            return write_string(*v.string_if());
        case Value::Kind::Data:
        case Value::Kind::Date:
        case Value::Kind::Object:
            // These kinds are refused rather than turned into some text, so a caller has to
            // convert them to strings or numbers first.
            return failed(JsonError::NotEncodable,
                          QStringLiteral("%1 has no JSON form").arg(QLatin1String(kind_name(v.kind()))));
        case Value::Kind::Array: {
            const ValueList& list = *v.array_if();
            m_out += '[';
            for (qsizetype i = 0; i < list.size(); ++i) {
                if (i)
                    m_out += ',';
                newline(depth + 1);
                if (!write(list[i], depth + 1))
                    return false;
            }
            // Only a filled container puts its closing bracket on a new line; an empty one stays
            // "[]" even in pretty form.
            if (!list.isEmpty())
                newline(depth);
            m_out += ']';
            return true;
        }
        case Value::Kind::Dictionary: {
            const ValueMap& map = *v.dictionary_if();
            m_out += '{';
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                if (it != map.cbegin())
                    m_out += ',';
                newline(depth + 1);
                // Keys take the same path as string values, with the same escapes and the same
                // refusal of lone surrogates.
                if (!write_string(it.key()))
                    return false;
                m_out += m_options.pretty ? " : " : ":";
                if (!write(it.value(), depth + 1))
                    return false;
            }
            if (!map.isEmpty())
                newline(depth);
            m_out += '}';
            return true;
        }
        }
        return false;
    }

    // Without a precision, to_chars gives the shortest text that reads back as the same double:
    // 0.1 is "0.1". The longest such text has 24 characters, so the buffer suffices. A whole real
    // such as 2.0 is written as "2" and would be read back as an integer.
    bool write_real(double d) {
        if (!std::isfinite(d))
            return failed(JsonError::NonFinite, QStringLiteral("a number is not finite"));
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, d);
        m_out.append(buf, r.ptr - buf);
        return true;
    }

    bool write_string(const QString& s) {
        static const char digits[] = "0123456789abcdef";
        m_out += '"';
        const QChar* p = s.constData();
        const qsizetype n = s.size();
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = p[i].unicode();
            // In these cases continue moves on to the next character of the string, while break
            // leaves only the switch and goes to the range tests below.
            switch (c) {
            case '"':
                m_out += "\\\"";
                continue;
            case '\\':
                m_out += "\\\\";
                continue;
            case '/':
                m_out += m_options.escape_slash ? "\\/" : "/";
                continue;
            case '\n':
                m_out += "\\n";
                continue;
            case '\r':
                m_out += "\\r";
                continue;
            case '\t':
                m_out += "\\t";
                continue;
            case '\b':
                m_out += "\\b";
                continue;
            case '\f':
                m_out += "\\f";
                continue;
            default:
                break;
            }
            if (c < 0x20) {
                m_out += "\\u00";
                m_out += digits[c >> 4];
                m_out += digits[c & 0xF];
            } else if (c < 0x80) {
                m_out += char(c);
            } else if (QChar::isHighSurrogate(c)) {
                // Both halves of a pair must be converted together, since one half alone has no
                // UTF-8 form. The extra step of i skips the low half.
                if (i + 1 >= n || !QChar::isLowSurrogate(p[i + 1].unicode()))
                    return failed(JsonError::BadText, QStringLiteral("a string holds a lone surrogate"));
                m_out += QString(p + i, 2).toUtf8();
                ++i;
            } else if (QChar::isLowSurrogate(c)) {
                return failed(JsonError::BadText, QStringLiteral("a string holds a lone surrogate"));
            } else {
                m_out += QString(p + i, 1).toUtf8();
            }
        }
        m_out += '"';
        return true;
    }

    const JsonWriteOptions& m_options;
    QByteArray m_out;
    std::optional<Error> m_error;
};

} // namespace

// A byte order mark isn't skipped: its first byte is neither white space nor the start of a value,
// so such text fails as a syntax error.
Result<Value> json_value(const QByteArray& utf8, const JsonReadOptions& options) {
    Reader reader(utf8, options);
    return reader.run();
}

Result<QByteArray> json_data(const Value& value, const JsonWriteOptions& options) {
    Writer writer(options);
    return writer.run(value);
}

// For callers that need some bytes in any case: every failure gives the fallback, and the error
// itself is dropped.
QByteArray json_data_or(const Value& value, const QByteArray& fallback, const JsonWriteOptions& options) {
    Result<QByteArray> data = json_data(value, options);
    return data.ok() ? data.value() : fallback;
}

} // namespace plat

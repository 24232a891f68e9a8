/*
 * Parses an XML property list into a Value, and separately writes a Value tree out in the binary
 * form. parse_xml_plist() sets the limits and runs XmlPlistParser, whose run() handles the prolog
 * and the plist element and passes the one top value to read_value(). That method keeps open
 * containers on an explicit stack and calls a text reader and a converter for each scalar. The
 * helpers share one forward-moving position and one problem text, and the first failure ends the
 * parse. ValueTreeWriter walks a finished tree recursively and hands its items to
 * BinaryPlistWriter.
 */
#include "Platform/Foundation/XmlPlistReader.h"

#include "Platform/Foundation/BinaryPlistWriter.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <vector>

#include <locale.h>

namespace plat::detail {

namespace {

// Other stands for an unknown name and also for an opening tag that is malformed or cut short.
enum class XmlElement : std::uint8_t {
    Plist,
    Dict,
    Array,
    Key,
    String,
    Integer,
    Real,
    True,
    False,
    Date,
    Data,
    Other
};

struct XmlElementName {
    const char* name;
    XmlElement element;
};

// Names match exactly, with case; element_named() searches them in order.
constexpr XmlElementName kXmlElements[] = {
    {"plist", XmlElement::Plist}, {"dict", XmlElement::Dict},     {"array", XmlElement::Array},
    {"key", XmlElement::Key},     {"string", XmlElement::String}, {"integer", XmlElement::Integer},
    {"real", XmlElement::Real},   {"true", XmlElement::True},     {"false", XmlElement::False},
    {"date", XmlElement::Date},   {"data", XmlElement::Data},
};

// Spelled out so that the locale has no say in it.
bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March, which puts a leap day at the end of its year: January and February
    // belong to the year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Day of the year counted from 1 March. Adding -3 to the unsigned month wraps round to the
    // right result: March gives 0, January 10.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 2001-01-01, y is 2000, era 5, yoe 0 and doy 306, so the result is 5 * 146097 + 306 -
    // 719468 = 11323.
    return era * 146097 + std::int64_t(doe) - 719468;
}

// m must be 1 to 12, since it indexes the table. 2000 is a leap year, 1900 isn't.
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// Expects a code point already checked by read_reference(). U+20AC takes the third branch and
// gives E2 82 AC.
void append_utf8(QByteArray& out, char32_t c) {
    if (c < 0x80) {
        out.append(char(c));
    } else if (c < 0x800) {
        out.append(char(0xC0 | (c >> 6)));
        out.append(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.append(char(0xE0 | (c >> 12)));
        out.append(char(0x80 | ((c >> 6) & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    } else {
        out.append(char(0xF0 | (c >> 18)));
        out.append(char(0x80 | ((c >> 12) & 0x3F)));
        out.append(char(0x80 | ((c >> 6) & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    }
}

// One pass over the bytes with a position that only moves forward; every
// search for an end marker starts where the last one stopped, so the whole
// read is linear. Containers being read are kept on a stack of their own,
// never on the call stack.
class XmlPlistParser {
public:
    // Borrows the bytes, so data must outlive the parser and stay unchanged.
    XmlPlistParser(const QByteArray& data, const PlistLimits& limits)
        : m_b(data.constData()), m_n(data.size()), m_limits(limits) {}

    // Accepts a single value, either bare or inside one <plist>. The value's own closing tags are
    // consumed by read_value(), so a closing tag seen in this loop can be none but </plist>.
    std::optional<Value> run() {
        // Steps over a UTF-8 byte order mark.
        if (m_n >= 3 && std::memcmp(m_b, "\xEF\xBB\xBF", 3) == 0)
            m_pos = 3;
        bool in_plist = false;
        bool plist_closed = false;
        std::optional<Value> top;
        for (;;) {
            skip_space();
            if (m_pos >= m_n)
                break;
            if (m_b[m_pos] != '<')
                return fail("text outside the elements");
            if (starts_with("<?")) {
                if (!skip_past("?>"))
                    return fail("an unterminated processing instruction");
            } else if (starts_with("<!--")) {
                // skip_comment() has recorded the problem itself.
                if (!skip_comment())
                    return std::nullopt;
            } else if (starts_with("<!DOCTYPE")) {
                // The document type must come before <plist> and before the value.
                if (top || in_plist || !skip_doctype())
                    return fail("a misplaced or unterminated document type");
            } else if (starts_with("</")) {
                XmlElement closed = XmlElement::Other;
                // Refuses </plist> without its opening tag, a second one, and one that closes a
                // <plist> without a value.
                if (!read_closing_tag(closed) || closed != XmlElement::Plist || !in_plist || plist_closed ||
                    !top)
                    return fail("an unexpected closing tag");
                plist_closed = true;
            } else {
                bool empty = false;
                const XmlElement element = read_opening_tag(empty);
                if (element == XmlElement::Other)
                    return fail("an unknown element");
                // Tested before <plist> is looked at, so a <plist> after a bare value fails here
                // as well.
                if (top)
                    return fail("more than one value");
                if (element == XmlElement::Plist) {
                    if (in_plist || empty)
                        return fail("an empty or repeated <plist>");
                    in_plist = true;
                    continue;
                }
                top = read_value(element, empty);
                if (!top)
                    return std::nullopt;
            }
        }
        if (!top)
            return fail("no value");
        // A complete value isn't enough: input cut off before </plist> is refused.
        if (in_plist && !plist_closed)
            return fail("</plist> is missing");
        return top;
    }

    bool too_large() const { return m_too_large; }
    const QString& problem() const { return m_problem; }

private:
    // A dictionary or array whose closing tag hasn't come yet. dict tells whether key, has_key and
    // map are in use, or list. has_key is set from a <key> until its value arrives.
    struct Container {
        bool dict = false;
        bool has_key = false;
        QString key;
        ValueList list;
        ValueMap::Builder map;
    };

    std::nullopt_t fail(const char* text) {
        // The first problem is kept, so a general message from an outer caller doesn't replace the
        // precise one.
        if (m_problem.isEmpty())
            m_problem = QString::fromLatin1(text);
        return std::nullopt;
    }
    // The flag makes parse_xml_plist() answer the code for too large input instead of the one for
    // damaged input.
    std::nullopt_t fail_too_large(const char* text) {
        m_too_large = true;
        return fail(text);
    }

    // Answers false near the end of the bytes rather than reading past them.
    bool starts_with(const char* s) const {
        const qsizetype len = qsizetype(std::strlen(s));
        return m_pos + len <= m_n && std::memcmp(m_b + m_pos, s, std::size_t(len)) == 0;
    }

    void skip_space() {
        while (m_pos < m_n && is_xml_space(m_b[m_pos]))
            ++m_pos;
    }

    // Moves past the next `end`; false (at the end of the bytes) when there
    // is none.
    bool skip_past(const char* end) {
        const qsizetype len = qsizetype(std::strlen(end));
        // Searches by length rather than for a terminating zero, so a zero byte in the input
        // doesn't stop it.
        const char* found =
            static_cast<const char*>(::memmem(m_b + m_pos, std::size_t(m_n - m_pos), end, std::size_t(len)));
        if (!found) {
            m_pos = m_n;
            return false;
        }
        m_pos = (found - m_b) + len;
        return true;
    }

    bool skip_comment() {
        // Skips the opening marker first, so that its dashes can't serve as part of the end:
        // "<!-->" is still an open comment.
        m_pos += 4;
        if (!skip_past("-->")) {
            fail("an unterminated comment");
            return false;
        }
        return true;
    }

    // <!DOCTYPE name ... [internal subset]>: the subset's declarations are
    // skipped, not applied (a property list uses no entities of its own).
    bool skip_doctype() {
        m_pos += 9;
        // Inside quotes, ">" and "[" are plain text, as in a quoted identifier.
        char quote = 0;
        for (; m_pos < m_n; ++m_pos) {
            const char c = m_b[m_pos];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++m_pos;
                if (!skip_past("]"))
                    return false;
                skip_space();
                // After the internal subset nothing but white space may stand before ">".
                if (m_pos >= m_n || m_b[m_pos] != '>')
                    return false;
                ++m_pos;
                return true;
            } else if (c == '>') {
                ++m_pos;
                return true;
            }
        }
        return false;
    }

    // Compares lengths first, so "dictionary" doesn't match "dict" and the byte comparison stays
    // within the name.
    XmlElement element_named(qsizetype begin, qsizetype end) const {
        for (const XmlElementName& e : kXmlElements)
            if (qsizetype(std::strlen(e.name)) == end - begin &&
                std::memcmp(m_b + begin, e.name, std::size_t(end - begin)) == 0)
                return e.element;
        return XmlElement::Other;
    }

    // At "<": reads the opening tag up to its ">" (attributes are skipped)
    // and tells whether it closes itself ("<dict/>").
    XmlElement read_opening_tag(bool& empty) {
        const qsizetype name = ++m_pos;
        // Stops at "/" too, so that "<dict/>" yields the name "dict".
        while (m_pos < m_n && !is_xml_space(m_b[m_pos]) && m_b[m_pos] != '>' && m_b[m_pos] != '/' &&
               m_b[m_pos] != '<')
            ++m_pos;
        const XmlElement element = element_named(name, m_pos);
        // A ">" or "/" inside a quoted attribute value neither ends the tag nor marks it as empty.
        char quote = 0;
        bool slash = false;
        for (; m_pos < m_n; ++m_pos) {
            const char c = m_b[m_pos];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '<') {
                // A new tag begins before this one ended.
                return XmlElement::Other;
            } else if (c == '>') {
                ++m_pos;
                empty = slash;
                return element;
            }
            // Remembers just the character before: "<dict/>" is empty, while in "<dict a='/'>" the
            // slash is quoted and doesn't count.
            slash = !quote && c == '/';
        }
        return XmlElement::Other;
    }

    // At "</": reads the closing tag up to its ">".
    bool read_closing_tag(XmlElement& element) {
        // Allows white space between the name and ">", but no attributes.
        m_pos += 2;
        const qsizetype name = m_pos;
        while (m_pos < m_n && !is_xml_space(m_b[m_pos]) && m_b[m_pos] != '>' && m_b[m_pos] != '<')
            ++m_pos;
        element = element_named(name, m_pos);
        skip_space();
        if (m_pos >= m_n || m_b[m_pos] != '>')
            return false;
        ++m_pos;
        return true;
    }

    // At "&": appends the character of a named entity or a numeric
    // character reference.
    bool read_reference(QByteArray& out) {
        // The longest accepted reference: "&#x" and six digits, or "&#" and
        // seven, with a few leading zeros.
        constexpr qsizetype kLongest = 16;
        const qsizetype name = m_pos + 1;
        qsizetype semi = name;
        // The bound keeps a stray "&" from causing a search through the rest of the input.
        while (semi < m_n && semi - name < kLongest && m_b[semi] != ';')
            ++semi;
        if (semi >= m_n || m_b[semi] != ';') {
            fail("an unterminated character reference");
            return false;
        }
        const char* p = m_b + name;
        const qsizetype len = semi - name;
        // Matches the whole name, so "ampx" isn't taken for "amp".
        auto is = [&](const char* word) {
            return qsizetype(std::strlen(word)) == len && std::memcmp(p, word, std::size_t(len)) == 0;
        };
        // Moves on before decoding; p still points at the name.
        m_pos = semi + 1;
        if (is("amp")) {
            out.append('&');
        } else if (is("lt")) {
            out.append('<');
        } else if (is("gt")) {
            out.append('>');
        } else if (is("quot")) {
            out.append('"');
        } else if (is("apos")) {
            out.append('\'');
        } else if (len >= 2 && p[0] == '#') {
            const bool hex = p[1] == 'x' || p[1] == 'X';
            const char* digits = p + (hex ? 2 : 1);
            std::uint32_t code = 0;
            const auto [end, ec] = std::from_chars(digits, p + len, code, hex ? 16 : 10);
            // The digits must reach up to the semicolon. "&#x;" has none, "&#12a;" leaves an "a"
            // over, and a number too big for 32 bits sets ec.
            if (ec != std::errc() || end != p + len || digits == p + len) {
                fail("a malformed character reference");
                return false;
            }
            // U+0000 and the surrogates have no place in a string a writer
            // can write again (and none in XML).
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
                fail("a character reference to U+0000, a surrogate or past U+10FFFF");
                return false;
            }
            append_utf8(out, char32_t(code));
        } else {
            fail("an unknown entity");
            return false;
        }
        return true;
    }

    // After the opening tag of `element`: reads its text up to its closing
    // tag, references resolved, CDATA sections taken as they stand and
    // comments left out.
    bool read_text(XmlElement element, QByteArray& out) {
        // The caller's buffer is reused between elements, so what the last one left must go.
        out.clear();
        for (;;) {
            const qsizetype run = m_pos;
            while (m_pos < m_n && m_b[m_pos] != '<' && m_b[m_pos] != '&' && m_b[m_pos] != '\0')
                ++m_pos;
            // Copies plain text a run at a time; the loop then deals with the character that ended
            // the run.
            out.append(m_b + run, m_pos - run);
            if (m_pos >= m_n) {
                fail("text cut short");
                return false;
            }
            const char c = m_b[m_pos];
            if (c == '\0') {
                fail("U+0000 in text");
                return false;
            }
            if (c == '&') {
                if (!read_reference(out))
                    return false;
            } else if (starts_with("<!--")) {
                // The text on both sides joins up: "a<!-- x -->b" reads as "ab".
                if (!skip_comment())
                    return false;
            } else if (starts_with("<![CDATA[")) {
                m_pos += 9;
                const qsizetype begin = m_pos;
                if (!skip_past("]]>")) {
                    fail("an unterminated CDATA section");
                    return false;
                }
                // skip_past() stopped behind "]]>", which is three bytes long.
                const qsizetype end = m_pos - 3;
                // The section was skipped in one go, without the zero test the plain runs get.
                if (std::memchr(m_b + begin, 0, std::size_t(end - begin))) {
                    fail("U+0000 in text");
                    return false;
                }
                out.append(m_b + begin, end - begin);
            } else if (starts_with("</")) {
                XmlElement closed = XmlElement::Other;
                // Consumes the closing tag, so after success the position is just past the
                // element.
                if (!read_closing_tag(closed) || closed != element) {
                    fail("a closing tag that doesn't match");
                    return false;
                }
                return true;
            } else {
                fail("an element inside text");
                return false;
            }
        }
    }

    bool read_string(bool empty, XmlElement element, QString& out) {
        // A self-closed element has no text or closing tag to read.
        if (empty) {
            out.clear();
            return true;
        }
        if (!read_text(element, m_text))
            return false;
        out = QString::fromUtf8(m_text);
        // Tested on the decoded text, so plain characters, references and CDATA pass the same
        // check.
        if (!plist_can_hold_string(out)) {
            fail("a string holds U+0000 or a lone surrogate");
            return false;
        }
        return true;
    }

    // The text of a number, date, data or Boolean element, without the
    // white space around it.
    bool read_trimmed(bool empty, XmlElement element, QByteArray& out) {
        if (empty) {
            out.clear();
            return true;
        }
        if (!read_text(element, out))
            return false;
        // Trims after references are resolved, so white space written as a reference at either end
        // goes too.
        out = out.trimmed();
        return true;
    }

    std::optional<Value> integer_of(const QByteArray& text) {
        // An empty element counts as 0.
        if (text.isEmpty())
            return Value(0);
        const char* p = text.constData();
        const char* end = p + text.size();
        // The sign is read here because the number is parsed as unsigned, where from_chars accepts
        // no minus. A second sign, as in "+-5", therefore fails.
        const bool negative = *p == '-';
        if (*p == '-' || *p == '+')
            ++p;
        int base = 10;
        // Needs a digit position after the prefix: "0x" alone is read as decimal, stops at the "x"
        // and fails. "-0x10" gives -16.
        if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            base = 16;
            p += 2;
        }
        std::uint64_t magnitude = 0;
        const auto [stop, ec] = std::from_chars(p, end, magnitude, base);
        if (ec != std::errc() || stop != end || p == end)
            return fail("an integer that isn't one, or out of range");
        if (negative) {
            // The negative range reaches one further than the positive: 9223372036854775808 is
            // allowed after a minus, 9223372036854775809 isn't.
            if (magnitude > std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1)
                return fail("an integer out of range");
            // Subtracting as unsigned avoids signed overflow for the lowest value: magnitude 5
            // wraps to the bits of -5.
            return Value(static_cast<long long>(std::uint64_t(0) - magnitude));
        }
        // Past the signed range, the bits, as the binary form reads them.
        return Value(static_cast<long long>(magnitude));
    }

    std::optional<Value> real_of(const QByteArray& text) {
        if (text.isEmpty())
            return Value(0.0);
        // In the C locale whatever the program's: the decimal point is ".".
        // Past the range of a double it reads as infinity or zero, as the
        // writer's "+infinity" and subnormal numbers read back.
        static const locale_t c_locale = ::newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
        char* stop = nullptr;
        const double d = ::strtod_l(text.constData(), &stop, c_locale);
        // Leftover characters refuse the text: "1,5" stops at the comma.
        if (stop != text.constData() + text.size())
            return fail("a real that isn't one");
        return Value(d);
    }

    // "YYYY-MM-DDTHH:MM:SSZ", the year in up to four digits (the writer
    // leaves out leading zeros), within the years 1 to 9999.
    std::optional<Value> date_of(const QByteArray& text) {
        const char* p = text.constData();
        const char* end = p + text.size();
        // Reads one to max_digits digits and stops there. In "123-01" with four allowed it takes
        // 123 and leaves p at the dash; with no digit it fails.
        auto number = [&](int max_digits, std::int64_t& out) {
            const char* start = p;
            out = 0;
            while (p < end && *p >= '0' && *p <= '9' && p - start < max_digits)
                out = out * 10 + (*p++ - '0');
            return p > start;
        };
        // Consumes a character even when it differs, which does no harm as a mismatch ends the
        // parse.
        auto expect = [&](char c) { return p < end && *p++ == c; };
        std::int64_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        // The chain stops at the first part that doesn't fit, and p must end exactly behind the
        // "Z".
        if (!number(4, y) || !expect('-') || !number(2, mo) || !expect('-') || !number(2, d) ||
            !expect('T') || !number(2, h) || !expect(':') || !number(2, mi) || !expect(':') ||
            !number(2, s) || !expect('Z') || p != end)
            return fail("a date that isn't one");
        // The month is tested before days_in_month() uses it as an index. A second of 60 is let
        // through and counts as the first second of the next minute.
        if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, unsigned(mo)) || h > 23 || mi > 59 ||
            s > 60)
            return fail("a date that isn't one");
        const double since_1970 =
            double(days_from_civil(y, unsigned(mo), unsigned(d)) * 86400 + h * 3600 + mi * 60 + s);
        // Moves the zero point to 2001-01-01: that day is 11323 days after 1970-01-01, and 11323 *
        // 86400 = 978307200, so its midnight becomes 0.
        const std::optional<Date> date = date_of_seconds(since_1970 - 978307200.0);
        if (!date)
            return fail("a date out of range");
        return Value(*date);
    }

    // Base64 in a property list is usually broken into indented lines. White space is taken out
    // first, because the strict decoding below refuses characters outside the alphabet.
    std::optional<Value> data_of(const QByteArray& text) {
        QByteArray compact;
        compact.reserve(text.size());
        for (char c : text)
            if (!is_xml_space(c))
                compact.append(c);
        auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return fail("data that isn't Base64");
        return Value(std::move(decoded.decoded));
    }

    // Reads the value whose opening tag was just read, and everything it
    // holds.
    std::optional<Value> read_value(XmlElement element, bool empty) {
        // Innermost container last. Adding or removing at the end of a deque leaves references to
        // the other elements valid.
        std::deque<Container> open; // a builder can't move
        for (;;) {
            // Counts containers, scalars and keys alike: a dictionary with one key and one integer
            // counts 3.
            if (++m_values > m_limits.max_nodes)
                return fail_too_large("property list holds too many values");
            // Stays empty when a container was opened or a key was read; otherwise it holds the
            // value just completed.
            std::optional<Value> done;
            switch (element) {
            case XmlElement::Dict:
            case XmlElement::Array:
                if (empty) {
                    // An empty container is finished at once and doesn't count towards the depth.
                    done = element == XmlElement::Dict ? Value(ValueMap()) : Value(ValueList());
                } else {
                    // With a max_depth of 2, two containers may be open and the third is refused.
                    if (qsizetype(open.size()) >= m_limits.max_depth)
                        return fail_too_large("property list nested too deeply");
                    open.emplace_back();
                    open.back().dict = element == XmlElement::Dict;
                }
                break;
            case XmlElement::Key:
                // A key outside a dictionary reads as a string.
                if (!open.empty() && open.back().dict) {
                    Container& dict = open.back();
                    // The key before this one got no value.
                    if (dict.has_key)
                        return fail("two keys in a row");
                    if (!read_string(empty, element, dict.key))
                        return std::nullopt;
                    dict.has_key = true;
                    // A key yields no value; the loop below goes on to the tag that follows it.
                    break;
                }
                [[fallthrough]];
            case XmlElement::String: {
                QString s;
                if (!read_string(empty, element, s))
                    return std::nullopt;
                done = Value(std::move(s));
                break;
            }
            case XmlElement::Integer:
                // The converter runs just when the text was read, and its result, empty on
                // failure, goes into done.
                if (!read_trimmed(empty, element, m_text) || !(done = integer_of(m_text)))
                    return std::nullopt;
                break;
            case XmlElement::Real:
                if (!read_trimmed(empty, element, m_text) || !(done = real_of(m_text)))
                    return std::nullopt;
                break;
            case XmlElement::True:
            case XmlElement::False:
                if (!read_trimmed(empty, element, m_text))
                    return std::nullopt;
                // "<true></true>" is as good as "<true/>", but any content other than white space
                // and comments is refused.
                if (!m_text.isEmpty())
                    return fail("text inside a Boolean");
                done = Value(element == XmlElement::True);
                break;
            case XmlElement::Date:
                if (!read_trimmed(empty, element, m_text) || !(done = date_of(m_text)))
                    return std::nullopt;
                break;
            case XmlElement::Data:
                if (!read_trimmed(empty, element, m_text) || !(done = data_of(m_text)))
                    return std::nullopt;
                break;
            case XmlElement::Plist:
            // Opening tags that couldn't be read also arrive here, as Other.
            case XmlElement::Other:
                return fail("an unknown or misplaced element");
            }

            // Hands finished values to their containers and closes
            // containers until the next opening tag.
            for (;;) {
                if (done) {
                    // The outermost value is complete, and what follows it is left to run().
                    if (open.empty())
                        return done;
                    Container& c = open.back();
                    if (c.dict) {
                        // Dictionary members must alternate between key and value.
                        if (!c.has_key)
                            return fail("a dictionary member without its key");
                        c.map.append(std::move(c.key), std::move(*done));
                        // Makes room for the next key; without this it would look like a second
                        // key in a row.
                        c.has_key = false;
                    } else {
                        c.list.append(std::move(*done));
                    }
                    done.reset();
                }
                skip_space();
                // A container is still open at this point, so the input can't end here.
                if (m_pos >= m_n)
                    return fail("cut short inside a container");
                if (m_b[m_pos] != '<')
                    return fail("text between elements");
                if (starts_with("<!--")) {
                    if (!skip_comment())
                        return std::nullopt;
                    continue;
                }
                if (starts_with("</")) {
                    XmlElement closed = XmlElement::Other;
                    // The stack isn't empty: with nothing open, a finished value has already been
                    // returned above.
                    Container& c = open.back();
                    if (!read_closing_tag(closed) ||
                        closed != (c.dict ? XmlElement::Dict : XmlElement::Array))
                        return fail("a closing tag that doesn't match");
                    // Catches a last key with no value before the dictionary closes.
                    if (c.has_key)
                        return fail("a key without its value");
                    // Must come before pop_back(), which destroys the container. build() sorts the
                    // members and lets the last of equal keys win. The next round hands the result
                    // to the parent or returns it.
                    done = c.dict ? Value(c.map.build()) : Value(std::move(c.list));
                    open.pop_back();
                    continue;
                }
                // Sets element and empty for the next round of the outer loop, which counts and
                // reads that value.
                element = read_opening_tag(empty);
                break;
            }
        }
    }

    const char* m_b;
    qsizetype m_n;
    qsizetype m_pos = 0;
    PlistLimits m_limits;
    qsizetype m_values = 0;
    QByteArray m_text; // reused for the text of each element
    bool m_too_large = false;
    QString m_problem;
};

class ValueTreeWriter {
public:
    explicit ValueTreeWriter(BinaryPlistWriter& out) : m_out(out) {}

    // Calls itself for the members of containers, so call depth follows the nesting of the value.
    // The returned Ref is what a parent stores for the child.
    BinaryPlistWriter::Ref add(const Value& v) {
        switch (v.kind()) {
        case Value::Kind::Bool:
            return m_out.add_bool(v.to_bool());
        case Value::Kind::Integer:
            // Passes the 64 bits on unchanged, so -1 goes in as the greatest unsigned number.
            return m_out.add_integer(std::uint64_t(v.to_integer()));
        case Value::Kind::Real:
            return m_out.add_real(v.to_real());
        case Value::Kind::String:
            return m_out.add_string(*v.string_if());
        case Value::Kind::Data:
            return m_out.add_data(v.data_if()->constData(), std::size_t(v.data_if()->size()));
        case Value::Kind::Date:
            // A date that gives no seconds is written as 0.
            return m_out.add_date(plist_date_seconds(v.to_date()).value_or(0));
        case Value::Kind::Array: {
            // The container's place is taken before its members are added, and filled in once
            // their references are known.
            const auto index = m_out.reserve_container();
            std::vector<BinaryPlistWriter::Ref> items;
            items.reserve(std::size_t(v.array_if()->size()));
            for (const Value& item : *v.array_if())
                items.push_back(add(item));
            m_out.set_array(index, items);
            return index;
        }
        case Value::Kind::Dictionary: {
            const auto index = m_out.reserve_container();
            const ValueMap& m = *v.dictionary_if();
            std::vector<BinaryPlistWriter::Ref> keys;
            keys.reserve(std::size_t(m.size()));
            // Adds the keys before the values, both in map order, so keys[i] belongs to values[i].
            for (auto it = m.cbegin(); it != m.cend(); ++it)
                keys.push_back(m_out.add_string(it.key()));
            std::vector<BinaryPlistWriter::Ref> values;
            values.reserve(keys.size());
            for (auto it = m.cbegin(); it != m.cend(); ++it)
                values.push_back(add(it.value()));
            m_out.set_dict(index, keys, values);
            return index;
        }
        case Value::Kind::Null:
        case Value::Kind::Object:
            break;
        }
        // The XML reader makes neither; a false keeps the table well formed.
        return m_out.add_bool(false);
    }

private:
    BinaryPlistWriter& m_out;
};

} // namespace

Result<Value> parse_xml_plist(const QByteArray& data, const PlistLimits& limits, const QString& domain,
                              int damaged_code, int too_large_code) {
    // Refuses by size alone, before a byte is parsed.
    if (data.size() > limits.max_bytes)
        return Error(domain, too_large_code, QStringLiteral("The property list is too large."));
    PlistLimits bounded = limits;
    // Ties the allowed number of values to the input's size, so a small input gets a lower limit
    // than a large one; the caller's limit still holds if it is lower.
    bounded.max_nodes = std::min(limits.max_nodes, kPlistSmallNodes + kPlistNodesPerByte * data.size());
    XmlPlistParser parser(data, bounded);
    std::optional<Value> value = parser.run();
    if (!value)
        return Error(domain, parser.too_large() ? too_large_code : damaged_code,
                     QStringLiteral("The property list can't be read: %1.").arg(parser.problem()));
    return std::move(*value);
}

// Not limited in size or depth here; a value from parse_xml_plist() already keeps to that call's
// limits.
QByteArray binary_plist_of_value(const Value& value) {
    BinaryPlistWriter out;
    // Adding the top value adds everything below it, and finish() needs the reference of that top
    // value.
    const auto top = ValueTreeWriter(out).add(value);
    return out.finish(top);
}

} // namespace plat::detail

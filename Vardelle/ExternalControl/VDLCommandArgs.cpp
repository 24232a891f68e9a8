/*
 * Turns the raw values of one external command into typed C++ values, or throws a refusal written
 * for the client. The readers all go through present(), so an empty optional means "not given",
 * while a value of the wrong type throws and never falls back to a default. They leave the map
 * unchanged and can be called in any order. None of them notices a misspelt key;
 * check_unknown_keys() does that.
 */
#include "Vardelle/ExternalControl/VDLCommandArgs.h"

#include <QStringList>

#include <cmath>

using plat::Value;

namespace {

// Works on its own copy of the names: main and detached become "main", "detached".
QString quoted_list(QStringList names) {
    for (QString& name : names)
        name = QLatin1Char('"') + name + QLatin1Char('"');
    return names.join(QStringLiteral(", "));
}

// The shortest decimal that reads back as `value`, with at least one digit
// after the point (0.5 as "0.5", 4 as "4.0").
QString bound_text(double value) {
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // Text with an exponent, such as 1e+20, stays as it is, since ".0" after it would not read as
    // a number.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

} // namespace

VDLCommandArgs::VDLCommandArgs(QString cmd, plat::ValueMap raw, std::shared_ptr<const bool> finished)
    : m_cmd(std::move(cmd)), m_raw(std::move(raw)), m_finished(std::move(finished)) {}

Value VDLCommandArgs::present(const QString& key) const {
    const auto it = m_raw.constFind(key);
    return it == m_raw.constEnd() ? Value() : it.value();
}

// `rest` brings its own full stop, as in: set_color: "color" must be a string.
void VDLCommandArgs::refuse(const QString& key, const QString& rest) const {
    throw VDLCommandError{m_cmd + QStringLiteral(": \"") + key + QStringLiteral("\" ") + rest};
}

bool VDLCommandArgs::has(const QString& key) const {
    return !present(key).is_null();
}

std::optional<QString> VDLCommandArgs::string(const QString& key) const {
    const Value value = present(key);
    if (value.is_null())
        return std::nullopt;
    if (const QString* text = value.string_if())
        return *text;
    refuse(key, QStringLiteral("must be a string."));
}

QString VDLCommandArgs::required_string(const QString& key, bool allow_empty) const {
    const std::optional<QString> text = string(key);
    if (!text)
        throw VDLCommandError{m_cmd + QStringLiteral(" requires \"") + key + QStringLiteral("\".")};
    // Trimming serves the test only: "  " is refused, but " a " is returned with its spaces.
    if (!allow_empty && text->trimmed().isEmpty())
        refuse(key, QStringLiteral("is empty."));
    return *text;
}

std::optional<bool> VDLCommandArgs::boolean(const QString& key) const {
    const Value value = present(key);
    if (value.is_null())
        return std::nullopt;
    if (!value.is_bool())
        refuse(key, QStringLiteral("must be true or false."));
    return value.to_bool();
}

std::optional<std::int64_t> VDLCommandArgs::integer(const QString& key, std::optional<std::int64_t> min,
                                                    std::optional<std::int64_t> max) const {
    const Value value = present(key);
    if (value.is_null())
        return std::nullopt;
    std::int64_t whole = 0;
    if (value.is_integer()) {
        whole = value.to_integer();
        // Compares with both limits instead of taking the absolute value, which would overflow for
        // the smallest 64-bit integer.
        if (whole <= -1'000'000'000'000'000 || whole >= 1'000'000'000'000'000)
            refuse(key, QStringLiteral("must be an integer."));
    } else if (value.is_real()) {
        const double real = value.to_real();
        // 4.0 is taken as 4 and 4.5 is refused. The limit also keeps the cast below in range and
        // matches the integer branch.
        if (!std::isfinite(real) || std::floor(real) != real || std::fabs(real) >= 1e15)
            refuse(key, QStringLiteral("must be an integer."));
        whole = std::int64_t(real);
    } else {
        refuse(key, QStringLiteral("must be an integer."));
    }
    // Both bounds are inclusive: with a minimum of 1, 1 passes and 0 is refused.
    if (min && whole < *min)
        refuse(key, QStringLiteral("must be %1 or more.").arg(*min));
    if (max && whole > *max)
        refuse(key, QStringLiteral("must be %1 or less.").arg(*max));
    return whole;
}

std::optional<double> VDLCommandArgs::number(const QString& key, std::optional<double> min,
                                             std::optional<double> max) const {
    const Value value = present(key);
    if (value.is_null())
        return std::nullopt;
    // NaN has to be refused here, since it compares false with both bounds and would pass them.
    if (!value.is_number() || !std::isfinite(value.to_real()))
        refuse(key, QStringLiteral("must be a number."));
    const double real = value.to_real();
    if (min && real < *min)
        refuse(key, QStringLiteral("must be %1 or more.").arg(bound_text(*min)));
    if (max && real > *max)
        refuse(key, QStringLiteral("must be %1 or less.").arg(bound_text(*max)));
    return real;
}

std::optional<QStringList> VDLCommandArgs::string_list(const QString& key) const {
    const Value value = present(key);
    if (value.is_null())
        return std::nullopt;
    // A lone string counts as a list of one.
    if (const QString* text = value.string_if())
        return QStringList{*text};
    const plat::ValueList* items = value.array_if();
    if (!items)
        refuse(key, QStringLiteral("must be an array of strings."));
    QStringList list;
    // One item that is not a string refuses the whole list; an empty array gives an empty list,
    // not nullopt.
    for (const Value& item : *items) {
        const QString* text = item.string_if();
        if (!text)
            refuse(key, QStringLiteral("must be an array of strings."));
        list << *text;
    }
    return list;
}

std::optional<QString> VDLCommandArgs::one_of(const QString& key, const QStringList& allowed) const {
    const std::optional<QString> text = string(key);
    // The match is exact, case included.
    if (!text || allowed.contains(*text))
        return text;
    refuse(key, QStringLiteral("is \u201C%1\u201D; it must be one of %2.").arg(*text, quoted_list(allowed)));
}

void VDLCommandArgs::check_unknown_keys(const QStringList& declared) const {
    QStringList unknown;
    for (auto it = m_raw.constBegin(); it != m_raw.constEnd(); ++it) {
        // Goes by the key alone, so an undeclared key is refused even when its value is null.
        if (it.key() != QLatin1String("cmd") && !declared.contains(it.key()))
            unknown << it.key();
    }
    if (unknown.isEmpty())
        return;
    // Sorted, so that the message does not depend on the map's order.
    unknown.sort();
    const QString takes = declared.isEmpty() ? QStringLiteral("none") : quoted_list(declared);
    throw VDLCommandError{m_cmd + QStringLiteral(": unknown argument ") + quoted_list(unknown) +
                          QStringLiteral(". It takes: ") + takes + QLatin1Char('.')};
}

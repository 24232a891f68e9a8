#pragma once

#include <QMap>
#include <QString>

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

namespace plat {

// An error that can happen at run time: a domain, a code and its texts.
struct Error {
    QString domain;
    int code = 0;
    QString description;    // the main, user-facing text
    QString failure_reason; // optional extra texts
    QString recovery_suggestion;
    QMap<QString, QString> user_info;

    Error() = default;
    Error(QString domain_, int code_, QString description_ = {})
        : domain(std::move(domain_)), code(code_), description(std::move(description_)) {}

    friend bool operator==(const Error&, const Error&) = default;
};

// Adds why a step failed ("No space left on device", "The folder “…” is
// read-only") to an error: kept as its failure reason and written after its
// description, which is the text that alerts, log lines and the script
// channel's answers show. An empty cause changes nothing.
inline void add_cause(Error& error, const QString& cause) {
    QString reason = cause.trimmed();
    if (reason.isEmpty())
        return;
    if (!reason.endsWith(QLatin1Char('.')))
        reason += QLatin1Char('.');
    error.failure_reason = reason;
    const QString text = error.description.trimmed();
    if (text.isEmpty())
        error.description = reason;
    else if (text.endsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char('!')) ||
             text.endsWith(QLatin1Char('?')))
        error.description = text + QLatin1Char(' ') + reason;
    else
        error.description = text + QStringLiteral(": ") + reason;
}

// A value or the error that prevented it. Callers check before use.
template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::move(value)) {}
    Result(Error error) : m_state(std::move(error)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T& value() const& {
        assert(ok() && "Result::value() on an error");
        return std::get<0>(m_state);
    }
    T& value() & {
        assert(ok() && "Result::value() on an error");
        return std::get<0>(m_state);
    }
    T&& value() && {
        assert(ok() && "Result::value() on an error");
        return std::get<0>(std::move(m_state));
    }
    T value_or(T fallback) const { return ok() ? std::get<0>(m_state) : std::move(fallback); }

    const Error& error() const {
        assert(!ok() && "Result::error() on a value");
        return std::get<1>(m_state);
    }

private:
    std::variant<T, Error> m_state;
};

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error; }
    explicit operator bool() const { return ok(); }
    const Error& error() const {
        assert(m_error && "Result::error() on success");
        return *m_error;
    }

private:
    std::optional<Error> m_error;
};

} // namespace plat

#include "Orvane/Core/Utils/KLPLocalization.h"

#include <QLocale>

#include <mutex>

namespace {

// Regional variants that keep their own translation.
const QStringList kRegionalLanguages = {"ro-RO", "en-GB", "en-CA", "zh-Hans", "zh-Hant",
                                        "pt-BR", "sv-SE", "uk-UA", "nn-NO"};

} // namespace

struct KLPLocalization::Impl {
    mutable std::mutex mutex;
    QString language; // empty until a language is set
};

KLPLocalization& KLPLocalization::shared() {
    static KLPLocalization localization;
    return localization;
}

KLPLocalization::KLPLocalization() : m_impl(std::make_unique<Impl>()) {}
KLPLocalization::~KLPLocalization() = default;

QString KLPLocalization::language_for(const QStringList& preferred_languages) {
    if (preferred_languages.isEmpty())
        return QStringLiteral("en");
    const QString first = preferred_languages.first();
    const QStringList parts = first.split(u'-');
    switch (parts.size()) {
    case 1:
        return first;
    case 2:
        if (kRegionalLanguages.contains(first))
            return first;
        if (first.startsWith(QLatin1String("en-")))
            return QStringLiteral("en");
        return parts.first();
    default:
        return QStringLiteral("en");
    }
}

bool KLPLocalization::has_language() const {
    std::lock_guard lock(m_impl->mutex);
    return !m_impl->language.isEmpty();
}

QString KLPLocalization::lang(const QString& key, const QString& alter, const QString& table) const {
    (void)alter;
    (void)table;
    // Without a language neither strings table is consulted.
    return key;
}

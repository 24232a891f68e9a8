/*
 * Picks a language code from the user's preferences and answers text lookups from two resource
 * bundles set up for it. setLanguage builds both bundles and swaps them in under the mutex; lang
 * copies the pointers under the same mutex and searches without it. The framework's bundle is
 * asked first and the application's second, and with neither set the key comes back.
 */
#include "Orvane/Core/Utils/KLPLocalization.h"

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/UserDefaults.h"

#include <QLocale>

#include <mutex>

namespace {

// Regional variants that keep their own translation.
const QStringList kRegionalLanguages = {"ro-RO", "en-GB", "en-CA", "zh-Hans", "zh-Hant",
                                        "pt-BR", "sv-SE", "uk-UA", "nn-NO"};

// Empty entries are skipped, so a stored list holding only empty strings also falls back to the
// system's languages.
QStringList preferred_languages() {
    QStringList list;
    for (const plat::Value& v : plat::UserDefaults::standard().array(QStringLiteral("AppleLanguages")))
        if (!v.to_string().isEmpty())
            list << v.to_string();
    if (list.isEmpty())
        list = QLocale::system().uiLanguages();
    return list;
}

} // namespace

struct KLPLocalization::Impl {
    mutable std::mutex mutex;
    std::shared_ptr<plat::Bundle> bundle_app;  // absent until a language is set
    std::shared_ptr<plat::Bundle> bundle_fmwk; // likewise
};

KLPLocalization& KLPLocalization::shared() {
    static KLPLocalization localization;
    return localization;
}

KLPLocalization::KLPLocalization() : m_impl(std::make_unique<Impl>()) {}
KLPLocalization::~KLPLocalization() = default;

// Examples: "de" stays "de", "de-AT" gives "de", "en-US" gives "en", and "pt-BR" stays whole
// because it is listed in kRegionalLanguages.
QString KLPLocalization::language_for(const QStringList& preferred) {
    if (preferred.isEmpty())
        return QStringLiteral("en");
    const QString first = preferred.first();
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

QString KLPLocalization::getLanguage() const {
    return language_for(preferred_languages());
}

void KLPLocalization::InitializeLocalization() {
    setLanguage(getLanguage());
}

void KLPLocalization::setLanguage(const QString& code) {
    setLanguage(code, plat::Bundle::named(QStringLiteral("Vardelle")),
                plat::Bundle::named(QStringLiteral("Orvane")));
}

void KLPLocalization::setLanguage(const QString& code, const plat::Bundle& app,
                                  const plat::Bundle& framework) {
    // The language order is set on new bundles made from the same folders, so the bundles passed
    // in are left as they were.
    auto fmwk = std::make_shared<plat::Bundle>(framework.folders());
    fmwk->set_preferred_localizations({code, QStringLiteral("en")});
    // Without a localization for `code` in the application, both pointers share the framework's
    // bundle.
    std::shared_ptr<plat::Bundle> app_language = fmwk;
    if (app.localizations().contains(code)) {
        app_language = std::make_shared<plat::Bundle>(app.folders());
        app_language->set_preferred_localizations({code});
    }
    // Both bundles are ready before the lock is taken and change together, so a lookup on another
    // thread never mixes two languages.
    std::lock_guard lock(m_impl->mutex);
    m_impl->bundle_app = std::move(app_language);
    m_impl->bundle_fmwk = std::move(fmwk);
}

void KLPLocalization::reset() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->bundle_app.reset();
    m_impl->bundle_fmwk.reset();
}

void KLPLocalization::changeLanguage(const QString& code) {
    setLanguage(code);
    // Posted after the switch and with no lock held, so observers can call lang and get the new
    // language.
    plat::NotificationCenter::shared().post(QStringLiteral("p_changed_language"), plat::Value(code));
}

bool KLPLocalization::has_language() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->bundle_app || m_impl->bundle_fmwk;
}

QString KLPLocalization::lang(const QString& key, const QString& alter, const QString& table) const {
    std::shared_ptr<plat::Bundle> app, fmwk;
    {
        // The copied pointers keep the bundles alive if setLanguage or reset replaces them during
        // the lookup.
        std::lock_guard lock(m_impl->mutex);
        app = m_impl->bundle_app;
        fmwk = m_impl->bundle_fmwk;
    }
    // An answer equal to the key, ignoring case, counts as untranslated: if the framework answers
    // "save" for "Save", the application is asked next.
    QString answer = key;
    if (fmwk)
        answer = fmwk->localized_string(key, alter, table);
    // The application's tables are asked only for what the framework left untranslated.
    if (app && answer.compare(key, Qt::CaseInsensitive) == 0)
        answer = app->localized_string(key, alter, table);
    return answer;
}

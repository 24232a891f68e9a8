#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace plat {
class Bundle;
}

// Chooses the interface language and looks interface texts up, first in the
// framework's strings tables and then in the application's. Until a language
// is set every lookup answers its key (the English text), which is how the
// application runs.
class KLPLocalization {
public:
    static KLPLocalization& shared();

    // The language for a list of preferred languages (first entry decides).
    static QString language_for(const QStringList& preferred_languages);
    // The language of the user's preferred list: the "AppleLanguages" user
    // default, else the desktop's interface languages.
    QString getLanguage() const;

    void InitializeLocalization();
    // The application's texts come from its folder of that language (the
    // framework's when it has none); the framework's from its own tables.
    void setLanguage(const QString& code);
    // The same over given application and framework resource bundles.
    void setLanguage(const QString& code, const plat::Bundle& app, const plat::Bundle& framework);
    // Back to no language: every lookup answers its key.
    void reset();
    // setLanguage, then "p_changed_language" with the code as object.
    void changeLanguage(const QString& code);
    bool has_language() const;

    // The interface text for `key` from `table` (the default table when
    // empty), or `alter` when the table lacks it.
    QString lang(const QString& key, const QString& alter, const QString& table = {}) const;

    ~KLPLocalization();

private:
    KLPLocalization();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Shorthand for the common lookup with the English text as key and default.
inline QString KLPLocalizedString(const QString& text) {
    return KLPLocalization::shared().lang(text, text);
}

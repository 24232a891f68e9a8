#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// Chooses the interface language and looks interface texts up, first in the
// framework's strings tables and then in the application's. Until a language
// is set every lookup answers its key (the English text), which is how the
// application runs.
class KLPLocalization {
public:
    static KLPLocalization& shared();

    // The language for a list of preferred languages (first entry decides).
    static QString language_for(const QStringList& preferred_languages);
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
inline QString KLPLocalizedString(const QString& text) { return KLPLocalization::shared().lang(text, text); }

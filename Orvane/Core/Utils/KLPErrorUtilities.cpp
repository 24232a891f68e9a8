/*
 * Builds plat::Error values under one process-wide domain and passes them to an installed
 * presenter. The numbered kinds, the formatted variant and the plain-string presentation go
 * through KLPError, which puts the same text in the description, the failure reason and the user
 * information. Presentation is posted to the main queue and looks the presenter up only when it
 * runs there. One mutex guards both the domain and the presenter.
 */
#include "Orvane/Core/Utils/KLPErrorUtilities.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Dispatch/MainQueue.h"

#include <mutex>

namespace {

std::mutex g_mutex;
QString g_domain = QStringLiteral("com.error.domain");
KLPErrorUtilities::Presenter g_presenter;

// The extra text joined on a new line, when there is one.
QString with_more(const QString& text, const QString& more) {
    return more.isEmpty() ? text : text + plat::format("\n%@", {more});
}

} // namespace

void KLPErrorUtilities::KLPErrorInit(const QString& domain) {
    std::lock_guard lock(g_mutex);
    g_domain = domain;
}

// Takes g_mutex, which is not recursive, so it must not be called by code that already holds it.
QString KLPErrorUtilities::domain() {
    std::lock_guard lock(g_mutex);
    return g_domain;
}

QString KLPErrorUtilities::KLPErrorDescription(unsigned code) {
    switch (code) {
    case 0:
        return KLPLocalizedString(QStringLiteral("No Error"));
    case 1:
        return KLPLocalizedString(QStringLiteral("Generic Error"));
    case 2:
        return KLPLocalizedString(QStringLiteral("Consistency Error"));
    case 3:
        return KLPLocalizedString(QStringLiteral("Filesystem Error"));
    default:
        return KLPLocalizedString(QStringLiteral("An unknown error has occurred")) + QString::number(code);
    }
}

plat::Error KLPErrorUtilities::KLPError(unsigned code, const QString& more) {
    const QString text = with_more(KLPErrorDescription(code), more);
    plat::Error error(domain(), int(code), text);
    error.failure_reason = text;
    error.user_info.insert(FailureKey, text);
    return error;
}

plat::Error KLPErrorUtilities::KLPError_mores(unsigned code, const char* format,
                                              std::initializer_list<plat::FormatArg> args) {
    return KLPError(code, plat::format(format, args));
}

plat::Error KLPErrorUtilities::KLPErrorTitle(const QString& title, unsigned code, const QString& more) {
    return plat::Error(domain(), int(code), with_more(title, more));
}

// Works on a copy, so the code, failure reason and user information stay those of `error`; only
// the domain and the description change.
plat::Error KLPErrorUtilities::KLPExtendError(const plat::Error& error, const char* format,
                                              std::initializer_list<plat::FormatArg> args) {
    plat::Error extended = error;
    extended.domain = domain();
    extended.description = error.description + plat::format("\n%@", {plat::format(format, args)});
    return extended;
}

void KLPErrorUtilities::set_presenter(Presenter presenter) {
    std::lock_guard lock(g_mutex);
    g_presenter = std::move(presenter);
}

void KLPErrorUtilities::KLPPresentError(const plat::Error& error, const void* responder) {
    // The error is captured by value because the caller's reference may be gone when the block
    // runs; `responder` is a bare pointer and is not kept alive.
    plat::MainQueue::shared().async([error, responder] {
        Presenter presenter;
        {
            // The presenter is copied out and called with the mutex released; one that builds a
            // KLPError needs the same mutex and would otherwise deadlock.
            std::lock_guard lock(g_mutex);
            presenter = g_presenter;
        }
        if (presenter)
            presenter(error, responder);
        else
            KLPLogger::shared().WQMFullLogError(error.description);
    });
}

void KLPErrorUtilities::KLPPresentErrorString(const QString& message, const void* responder) {
    KLPPresentError(KLPError(1, message), responder);
}

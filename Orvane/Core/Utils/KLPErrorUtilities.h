#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Format.h"

#include <QString>

#include <functional>
#include <initializer_list>

// The framework's error objects: one domain, a few numbered kinds with fixed
// texts and an optional extra text, and their presentation to the user.
class KLPErrorUtilities {
public:
    // The user-information key that carries the failure text beside the
    // description and the failure reason.
    static inline const QString FailureKey = QStringLiteral("failure");

    // Replaces the domain of every error made afterwards ("com.error.domain").
    static void KLPErrorInit(const QString& domain);
    static QString domain();

    // 0 "No Error", 1 "Generic Error", 2 "Consistency Error", 3 "Filesystem
    // Error", any other "An unknown error has occurred" and the code.
    static QString KLPErrorDescription(unsigned code);

    static plat::Error KLPError(unsigned code, const QString& more = {});
    static plat::Error KLPError_mores(unsigned code, const char* format,
                                      std::initializer_list<plat::FormatArg> args);
    static plat::Error KLPErrorTitle(const QString& title, unsigned code, const QString& more = {});
    static plat::Error KLPExtendError(const plat::Error& error, const char* format,
                                      std::initializer_list<plat::FormatArg> args = {});

    // Presentation happens later, on the main queue, through the installed
    // presenter (the interface installs one; without it the error is logged).
    // `responder` names the window whose sheet shows it; null means the
    // application.
    using Presenter = std::function<void(const plat::Error& error, const void* responder)>;
    static void set_presenter(Presenter presenter);
    static void KLPPresentError(const plat::Error& error, const void* responder = nullptr);
    static void KLPPresentErrorString(const QString& message, const void* responder = nullptr);
};

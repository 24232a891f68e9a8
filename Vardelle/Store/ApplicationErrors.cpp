/*
 * Turns the three error enumerations into platform errors and recognises them again. make_error()
 * stores the enumeration's domain and the case's number as the code; is_error() compares both, so
 * the two must keep using the same domain function. A generic error is worded by
 * errorDescription(), the other two kinds by one default sentence.
 */
#include "Vardelle/Store/ApplicationErrors.h"

#include "Platform/Foundation/Bundle.h"

namespace {

// Functions, not file-scope constants: errors are made during other files'
// static initialisation too (constants of tests and callers), when a
// constant of this file may not be built yet.
const QString& generic_domain() {
    // Built once, at the first call, even when threads race for it; later calls return the same
    // object.
    static const QString domain = QStringLiteral("Vardelle.generic_error");
    return domain;
}
const QString& operation_domain() {
    static const QString domain = QStringLiteral("Vardelle.operation_error");
    return domain;
}
const QString& data_domain() {
    static const QString domain = QStringLiteral("Vardelle.data_error");
    return domain;
}

// The platform's default description of an error without a text of its own.
QString default_description(const QString& domain, int code) {
    // The first arg() fills %1 and the second %2, so operation_error::invalid_parameter ends in
    // "(Vardelle.operation_error error 1.)".
    return QStringLiteral("The operation couldn’t be completed. (%1 error %2.)").arg(domain).arg(code);
}

} // namespace

QString errorDescription(generic_error e) {
    QString text;
    // There is no default branch, so a compiler that checks enumeration switches can point out a
    // case added without a text.
    switch (e) {
    case generic_error::label_already_exist:
        text = QStringLiteral("Label Already Exists");
        break;
    case generic_error::note_does_not_exist:
        text = QStringLiteral("Note Does not Exist");
        break;
    case generic_error::label_does_not_exist:
        text = QStringLiteral("Label Does not Exist");
        break;
    case generic_error::generic:
    case generic_error::label_missing_name:
    case generic_error::label_missing_zguid:
    case generic_error::label_missing_type:
    case generic_error::note_missing_zguid:
    case generic_error::note_missing_tags:
    case generic_error::note_missing_path:
    case generic_error::missing_color_name:
        text = QStringLiteral("A generic error has occured");
        break;
    }
    return plat::Bundle::named(QStringLiteral("Vardelle")).localized_string(text, text);
}

plat::Error make_error(generic_error e) {
    return plat::Error(generic_domain(), int(e), errorDescription(e));
}

plat::Error make_error(operation_error e) {
    return plat::Error(operation_domain(), int(e), default_description(operation_domain(), int(e)));
}

plat::Error make_error(data_error e) {
    return plat::Error(data_domain(), int(e), default_description(data_domain(), int(e)));
}

bool is_error(const plat::Error& error, generic_error e) {
    // The code alone isn't enough: 1 is label_already_exist here, invalid_parameter among the
    // operation errors and missing_data among the data errors.
    return error.domain == generic_domain() && error.code == int(e);
}
bool is_error(const plat::Error& error, operation_error e) {
    return error.domain == operation_domain() && error.code == int(e);
}
bool is_error(const plat::Error& error, data_error e) {
    return error.domain == data_domain() && error.code == int(e);
}

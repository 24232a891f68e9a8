#pragma once

#include "Platform/Foundation/Error.h"

#include <QString>

// The application's own error kinds. Each case's position is its code; the
// error's domain names the enumeration.

enum class generic_error {
    generic,
    label_already_exist,
    label_does_not_exist,
    label_missing_name,
    label_missing_zguid,
    label_missing_type,
    note_missing_zguid,
    note_missing_tags,
    note_missing_path,
    note_does_not_exist,
    missing_color_name,
};

enum class operation_error {
    invalid_input,
    invalid_parameter,
    not_implemented,
    missing_operation,
};

enum class data_error {
    missing_email,
    missing_data,
    invalid_url,
    server_registration,
};

// The localised, user-facing text of a generic error.
QString errorDescription(generic_error e);

// As platform errors. Only generic errors carry a text of their own.
plat::Error make_error(generic_error e);
plat::Error make_error(operation_error e);
plat::Error make_error(data_error e);

// The case an error stands for, when it is one of ours.
bool is_error(const plat::Error& error, generic_error e);
bool is_error(const plat::Error& error, operation_error e);
bool is_error(const plat::Error& error, data_error e);

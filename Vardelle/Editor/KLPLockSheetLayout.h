#pragma once

// The shared build of the set-password and change-password sheets: one row
// per password field, an error line under them and the two buttons at the
// bottom right; and the texts that all three lock screens share. Private to
// the lock screens.

#include "Platform/Foundation/Geometry.h"

#include <QString>

#include <memory>

class KLPTextField;

namespace plat {
class Button;
class Responder;
class TextField;
class View;
} // namespace plat

namespace KLPLockSheetLayout {

inline constexpr double width = 500;

// The secure field of row `row` (0 at the top) with its right-aligned label
// `label` (looked up in the localisation tables), both added to `root`
// (a sheet `width` wide). Return in the field sends `action` to `target`.
std::shared_ptr<plat::TextField> add_password_row(plat::View& root, int row, const QString& label,
                                                  const std::shared_ptr<plat::Responder>& target,
                                                  const QString& action);
// The hidden red error line under `rows` rows.
std::shared_ptr<KLPTextField> add_error_line(plat::View& root, int rows);
// The confirm button (Return) and, 20 before it, "Cancel" (Escape), at the
// bottom of a sheet `height` high.
std::shared_ptr<plat::Button> add_confirm_button(plat::View& root, double height, const QString& title,
                                                 const std::shared_ptr<plat::Responder>& target,
                                                 const QString& action);
std::shared_ptr<plat::Button> add_cancel_button(plat::View& root, double height,
                                                const std::shared_ptr<plat::Responder>& target,
                                                const QString& action);
// Shows `message` (looked up) in the error line.
void show_error(KLPTextField& error_line, const QString& message);
// The error shown while wrong passwords make the next attempt wait:
// "Try again in N seconds", N rounded up.
QString wait_message(double seconds);
// The field's text without whitespace and line ends at both ends.
QString trimmed_value(const plat::TextField& field);

} // namespace KLPLockSheetLayout

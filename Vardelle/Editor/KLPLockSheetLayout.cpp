/*
 * Builds the parts of a password sheet: rows of a caption and a secure field, an error line below
 * the last row, and two buttons at the lower right. Positions come from the constants here and the
 * sheet's width, with y growing downwards, and are set once when a part is made. Each builder adds
 * its view to the given root and also returns it, so that the caller can read or change it later.
 * The row count and height a caller passes must fit the rows it really adds, since nothing here
 * measures the root.
 */
#include "Vardelle/Editor/KLPLockSheetLayout.h"

#include "Orvane/Core/Themes/KLPFontsManager.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Views/KLPTextField.h"
#include "Platform/Text/Color.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/View.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kSide = 40;
constexpr double kFieldLeft = 160;
constexpr double kRowHeight = 22;
constexpr double kRowGap = 20;
constexpr double kLabelGap = 10;
constexpr double kErrorGap = 5;
constexpr double kButtonWidth = 80;
constexpr double kButtonHeight = 20;
constexpr double kButtonBottom = 20;
constexpr double kButtonGap = 20;

// What remains between the field column and the right margin; the error line uses it too, so it
// lines up with the fields.
constexpr double field_width() {
    return KLPLockSheetLayout::width - kFieldLeft - kSide;
}
// Rows count from 0 and repeat every 42 points: row 0 starts at 20, row 1 at 62, row 2 at 104.
constexpr double row_top(int row) {
    return kRowGap + row * (kRowHeight + kRowGap);
}

std::shared_ptr<plat::Button> add_button(plat::View& root, const QString& title, const QString& key,
                                         const std::shared_ptr<plat::Responder>& target,
                                         const QString& action, plat::Rect frame) {
    auto button = plat::Button::buttonWithTitle(KLPLocalizedString(title), action, target);
    button->setBezelStyle(plat::Button::BezelStyle::TexturedRounded);
    button->setKeyEquivalent(key);
    button->setFrame(frame);
    root.addSubview(button);
    return button;
}

} // namespace

std::shared_ptr<plat::TextField>
KLPLockSheetLayout::add_password_row(plat::View& root, int row, const QString& label,
                                     const std::shared_ptr<plat::Responder>& target, const QString& action) {
    const double top = row_top(row);
    auto field = std::make_shared<plat::TextField>(plat::Rect{kFieldLeft, top, field_width(), kRowHeight});
    field->setSecure(true);
    field->setEditable(true);
    field->setLineBreakMode(plat::LineBreakMode::TruncatingTail);
    field->setTarget(target);
    field->setAction(action);
    root.addSubview(field);

    auto caption =
        std::make_shared<KLPTextField>(plat::Rect{kSide, top, kFieldLeft - kLabelGap - kSide, kRowHeight});
    caption->setEditable(false);
    caption->setBordered(false);
    caption->setDrawsBackground(false);
    caption->setAlignment(plat::TextAlignment::Right);
    caption->setLineBreakMode(plat::LineBreakMode::TruncatingTail);
    caption->setStringValue(KLPLocalizedString(label));
    // Right-aligned against its field: a label longer than the column
    // ("Confirm Password:" in most fonts) reaches into the margin rather
    // than losing its end.
    const double right = kFieldLeft - kLabelGap;
    // Measured after the text is set, so the translated label decides. The normal column runs from
    // 40 to 150: a label needing 130 starts at 20 instead, and one needing 170 starts at 0 and is
    // truncated to 150.
    const double needed = caption->intrinsicContentSize().width;
    if (needed > right - kSide) {
        const double left = std::max(0.0, right - needed);
        caption->setFrame({left, top, right - left, kRowHeight});
    }
    root.addSubview(caption);
    return field;
}

std::shared_ptr<KLPTextField> KLPLockSheetLayout::add_error_line(plat::View& root, int rows) {
    // Takes the number of rows, not an index: with 2 rows the last starts at 62, and the line goes
    // to 62 + 22 + 5 = 89.
    const double top = row_top(rows - 1) + kRowHeight + kErrorGap;
    auto error = std::make_shared<KLPTextField>(plat::Rect{kFieldLeft, top, field_width(), kRowHeight});
    error->setEditable(false);
    error->setBordered(false);
    error->setDrawsBackground(false);
    error->setLineBreakMode(plat::LineBreakMode::TruncatingTail);
    error->setFont(KLPFontsManager::shared().fontWithName(QStringLiteral("Avenir heavy"), 13));
    error->setTextColor(plat::Color::system(plat::SystemColor::SystemRed));
    error->setStringValue(KLPLocalizedString(QStringLiteral("Invalid Password")));
    // Hidden until show_error, though its frame is already reserved, so showing it moves nothing
    // else.
    error->setHidden(true);
    root.addSubview(error);
    return error;
}

std::shared_ptr<plat::Button>
KLPLockSheetLayout::add_confirm_button(plat::View& root, double height, const QString& title,
                                       const std::shared_ptr<plat::Responder>& target,
                                       const QString& action) {
    // The carriage return makes the Return key press this button.
    return add_button(
        root, title, QStringLiteral("\r"), target, action,
        {width - kSide - kButtonWidth, height - kButtonBottom - kButtonHeight, kButtonWidth, kButtonHeight});
}

std::shared_ptr<plat::Button>
KLPLockSheetLayout::add_cancel_button(plat::View& root, double height,
                                      const std::shared_ptr<plat::Responder>& target, const QString& action) {
    // Escape presses this button. Its left edge is at width - 220 and its right edge at width -
    // 140, which leaves the 20 point gap before the confirm button at width - 120.
    return add_button(root, QStringLiteral("Cancel"), QStringLiteral("\x1b"), target, action,
                      {width - kSide - 2 * kButtonWidth - kButtonGap, height - kButtonBottom - kButtonHeight,
                       kButtonWidth, kButtonHeight});
}

void KLPLockSheetLayout::show_error(KLPTextField& error_line, const QString& message) {
    // Replaces whatever the line said before; nothing in these helpers hides it again.
    error_line.setStringValue(KLPLocalizedString(message));
    error_line.setHidden(false);
}

QString KLPLockSheetLayout::wait_message(double seconds) {
    // Rounded up, so a remaining 0.2 seconds reads as 1 and not 0. The lookup comes before arg(),
    // because the key has to contain the bare %1.
    return KLPLocalizedString(QStringLiteral("Try again in %1 seconds")).arg(int(std::ceil(seconds)));
}

QString KLPLockSheetLayout::trimmed_value(const plat::TextField& field) {
    // Drops white space at both ends but keeps it inside: " ab c " becomes "ab c". A password has
    // to be read the same way when it is set and when it is checked, or the two would not match.
    return field.stringValue().trimmed();
}

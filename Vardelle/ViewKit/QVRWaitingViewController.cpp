/*
 * Builds a progress bar and a centred label below it once the view has loaded.
 */
#include "Vardelle/ViewKit/QVRWaitingViewController.h"

#include "Vardelle/ViewKit/QVRAppKitPieces.h"
#include "Vardelle/ViewKit/ViewPinning.h"

#include "Platform/Foundation/Bundle.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/ProgressIndicator.h"
#include "Platform/UI/TextField.h"

QVRWaitingViewController::QVRWaitingViewController() {
    setPreferredContentSize({400, 100});
}

void QVRWaitingViewController::viewDidLoad() {
    QVRViewController::viewDidLoad();
    auto root = view();

    auto progress = std::make_shared<plat::ProgressIndicator>();
    progress->setStyle(plat::ProgressIndicator::Style::Bar);
    root->addSubview(progress);
    pin_left(*progress, 30);
    pin_right(*progress, 30);
    // The bar spans 20 to 50 from the top and the label 50 to 80, so they touch without
    // overlapping within the preferred height of 100.
    pin_top(*progress, 20);
    pin_height(*progress, 30);
    progress->startAnimation();

    auto label = make_label();
    label->setAlignment(plat::TextAlignment::Center);
    const QString waiting = QStringLiteral("Waiting...");
    // The text is read once, here. The argument of value_or is evaluated in either case, so the
    // localized string is looked up even when text is set.
    label->setStringValue(
        text.value_or(plat::Bundle::named(QStringLiteral("Vardelle")).localized_string(waiting, waiting)));
    root->addSubview(label);
    pin_left(*label, 0);
    pin_right(*label, 0);
    pin_top(*label, 50);
    pin_height(*label, 30);
}

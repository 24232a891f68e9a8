#pragma once

#include "Vardelle/ViewKit/QVRViewController.h"

#include <QString>

#include <optional>

// A progress bar over a "Waiting..." label, 400 × 100 points.
class QVRWaitingViewController : public QVRViewController {
public:
    QVRWaitingViewController();
    QString class_name() const override { return QStringLiteral("QVRWaitingViewController"); }

    // Replaces the label's text when set before the view loads.
    std::optional<QString> text;

    void viewDidLoad() override;
};

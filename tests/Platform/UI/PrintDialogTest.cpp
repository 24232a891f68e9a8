// The system's print dialog comes from a module the first print loads:
// nothing of Qt's print support is loaded with the platform library.

#include "Platform/Text/AttributedString.h"
#include "Platform/UI/PrintOperation.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

bool mapped(const char* library) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

TEST(PrintDialogTest, TheFirstPrintLoadsTheDialogAndCancellingPrintsNothing) {
    EXPECT_FALSE(mapped("libQt6PrintSupport")) << "print support was loaded with the platform";

    // Stands in for the user: cancels the first modal dialog that shows.
    QString shown;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            shown = QString::fromLatin1(dialog->metaObject()->className());
            dialog->reject();
        }
    });
    user.start(20);

    const auto operation = plat::PrintOperation::make(plat::AttributedString(QStringLiteral("Some words")),
                                                      plat::PrintInfo{}, QStringLiteral("A note"));
    bool printed = true;
    bool finished = false;
    operation->runModalForWindow(nullptr, [&](bool done) {
        printed = done;
        finished = true;
    });
    user.stop();
    ASSERT_TRUE(finished);
    EXPECT_FALSE(printed);
    EXPECT_EQ(shown, QStringLiteral("QPrintDialog"));
    EXPECT_TRUE(mapped("libPlatformPrinting"));
    EXPECT_TRUE(mapped("libQt6PrintSupport"));
}

} // namespace

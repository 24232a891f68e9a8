/*
 * Reads Qt's wheel scroll lines, falling back to 3 without a GUI or positive value.
 */
#include "Platform/UI/WheelStep.h"

#include "Platform/UI/internal/QtBridge.h"

#include <QApplication>

namespace plat {

int desktopWheelScrollLines() {
    if (!qt_gui_available())
        return 3;
    const int lines = QApplication::wheelScrollLines();
    return lines > 0 ? lines : 3;
}

} // namespace plat

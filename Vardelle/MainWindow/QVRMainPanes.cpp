/*
 * Holds the one shared set of pane makers, empty until filled.
 */
#include "Vardelle/MainWindow/QVRMainPanes.h"

QVRMainPaneMakers& QVRMainPaneMakers::installed() {
    static QVRMainPaneMakers makers;
    return makers;
}

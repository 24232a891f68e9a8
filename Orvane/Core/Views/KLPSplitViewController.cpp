/*
 * Writes the split view controller's class name to the verbose log on destruction, then removes
 * the notification observations registered under its address.
 */
#include "Orvane/Core/Views/KLPSplitViewController.h"

#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Foundation/NotificationCenter.h"

KLPSplitViewController::KLPSplitViewController() = default;

KLPSplitViewController::~KLPSplitViewController() {
    KLPLogger::shared().WQMLogVerbose("%s [Line %d] dealloc %@", {__func__, __LINE__, class_name()});
    plat::NotificationCenter::shared().remove_observers(this);
}

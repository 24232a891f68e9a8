/*
 * Compares a batch's stored name with its owner's current one; two absent names match.
 */
#include "Vardelle/ViewKit/QVRTNDSingleTableUpdater.h"

bool QVRTNDSingleTableUpdater::is_current() const {
    std::optional<QString> name;
    if (auto owner = updater_single_delegatex.lock())
        name = owner->updater_name();
    return name == guid;
}

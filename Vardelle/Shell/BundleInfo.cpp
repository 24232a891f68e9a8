/*
 * Builds the information dictionary afresh on each call; both version keys carry the same
 * LARKSPAN_VERSION, which must be a string literal for QStringLiteral to accept it.
 */
#include "Vardelle/Shell/BundleInfo.h"

plat::ValueMap main_bundle_info() {
    plat::ValueMap info;
    info.insert(QStringLiteral("CFBundleIdentifier"), plat::Value(QStringLiteral("com.morvell.note")));
    info.insert(QStringLiteral("CFBundleName"), plat::Value(QStringLiteral("Larkspan")));
    info.insert(QStringLiteral("CFBundleVersion"), plat::Value(QStringLiteral(LARKSPAN_VERSION)));
    info.insert(QStringLiteral("CFBundleShortVersionString"), plat::Value(QStringLiteral(LARKSPAN_VERSION)));
    return info;
}

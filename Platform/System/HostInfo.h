#pragma once

#include <QString>

namespace plat {

// Facts of the machine and the operating system. A fact that can't be read
// is a null string.
class HostInfo {
public:
    // The machine's model ("ThinkPad X1 Carbon Gen 9"), from the firmware's tables.
    static QString model();
    // A stable identifier of this machine (the system's machine id).
    static QString platform_uuid();
    static QString host_name();
    // The operating system's version as "major.minor.patch" ("12.0.0").
    static QString os_version();
    // The operating system's own description ("Debian GNU/Linux 12 (bookworm)").
    static QString os_version_string();

    // Test hook: read the firmware and machine-id files under `root` instead of "/".
    static void set_root_for_testing(const QString& root);
};

} // namespace plat

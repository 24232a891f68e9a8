#pragma once

#include "Platform/Foundation/Error.h"

#include <QString>

namespace plat {

// The per-user base folders (XDG). When LARKSPAN_HOME is set it stands for the
// home folder and the XDG variables are ignored, so that tests and second
// profiles keep everything under one folder. Read anew on every call.
class Folders {
public:
    static QString home();
    static QString data_home();   // application support: $XDG_DATA_HOME, ~/.local/share
    static QString config_home(); // user defaults: $XDG_CONFIG_HOME, ~/.config
    static QString cache_home();  // caches: $XDG_CACHE_HOME, ~/.cache
    static QString state_home();  // logs: $XDG_STATE_HOME, ~/.local/state

    // A folder only this user can enter (mode 0700), created when missing:
    // "larkspan" under $XDG_RUNTIME_DIR (under LARKSPAN_HOME: its "run"
    // folder), else a folder with a random name in the system temporary
    // folder, made once per process. Refuses a folder owned by someone else
    // or a link in its place.
    static Result<QString> temporary_directory();
    // Creates `path` (parent must exist) with mode 0700, or checks that an
    // existing one is a real folder of this user (not a link) and takes
    // away the others' access. Refused otherwise.
    static Result<QString> private_folder(const QString& path);
    // Removes `name` from the temporary directory with all it holds; a link
    // is removed itself, never followed. Nothing to remove is no error.
    static Result<void> remove_from_temporary_directory(const QString& name);
};

} // namespace plat

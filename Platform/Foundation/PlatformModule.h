#pragma once

// Parts of the platform that bring large libraries with them (the web
// engine, the media codecs) are modules of their own, loaded with their
// first use from the folder libPlatform was loaded from (in the build tree
// and once installed).

#include <QString>

namespace plat {

struct ModuleSymbol {
    void* address = nullptr; // null when not found
    QString failure;         // why, when not found
};

// The address of `symbol` in the module file `file_name`, which stays
// loaded until exit (the libraries it brings keep threads and tables of
// their own). Loading twice is cheap: the module is loaded once.
ModuleSymbol resolve_module_symbol(const char* file_name, const char* symbol);

} // namespace plat

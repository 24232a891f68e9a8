#pragma once

// Parts of the platform that bring large libraries with them (the web
// engine, the media codecs) are modules of their own, loaded with their
// first use from the folder libPlatform was loaded from (in the build tree
// and once installed). System libraries that only one feature needs are
// loaded the same way, with that feature's first use (SystemLibrary).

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

// A system library opened by its stable name ("libpq.so.5") rather than
// linked, which would load it and everything it depends on at every start.
// It is never unloaded. The caller takes the functions it needs into a
// table of its own, then checks failure() once.
class SystemLibrary {
public:
    explicit SystemLibrary(const char* file_name);

    // Sets `function` to the library's function `name`, null when missing.
    template <class Function> void take(Function*& function, const char* name) {
        function = reinterpret_cast<Function*>(symbol(name));
    }
    // Why the library can't be used (it could not be opened, or lacks a
    // function taken); empty when it can.
    const QString& failure() const { return m_failure; }

private:
    void* symbol(const char* name);

    const char* m_file_name;
    void* m_handle = nullptr;
    QString m_failure;
};

} // namespace plat

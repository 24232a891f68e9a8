/*
 * Finds functions at run time in two ways. resolve_module_symbol looks only in the folder of the
 * library this code runs from, while SystemLibrary passes its name unchanged to dlopen. Both
 * report trouble as text instead of stopping the program.
 */
#include "Platform/Foundation/PlatformModule.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <dlfcn.h>

namespace plat {

namespace {

// The folder of the library this function is part of: libPlatform.
QString platform_folder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&resolve_module_symbol), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}

} // namespace

ModuleSymbol resolve_module_symbol(const char* file_name, const char* symbol) {
    const QString folder = platform_folder();
    if (folder.isEmpty())
        return {nullptr, QStringLiteral("the platform library's folder is unknown")};
    QLibrary module(QDir(folder).filePath(QString::fromLatin1(file_name)));
    // Set before resolve(), which loads the file: load hints have no effect on a library already
    // loaded.
    module.setLoadHints(QLibrary::PreventUnloadHint);
    if (void* address = reinterpret_cast<void*>(module.resolve(symbol)))
        return {address, {}};
    return {nullptr, module.errorString()};
}

SystemLibrary::SystemLibrary(const char* file_name) : m_file_name(file_name) {
    // RTLD_NOW binds undefined functions here, so an unmet dependency fails at opening and not in
    // a later call.
    m_handle = ::dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
        m_failure = QString::fromLocal8Bit(::dlerror());
}

void* SystemLibrary::symbol(const char* name) {
    if (!m_handle)
        return nullptr;
    void* address = ::dlsym(m_handle, name);
    // The first missing function keeps its message; later ones still answer null.
    if (!address && m_failure.isEmpty())
        m_failure = QStringLiteral("%1 lacks a function this program needs (%2)")
                        .arg(QLatin1String(m_file_name), QLatin1String(name));
    return address;
}

} // namespace plat

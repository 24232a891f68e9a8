/*
 * Creates, empties and lists folders, and writes file wrappers out as temporary files, on top of
 * FileManager. The folder functions turn its results into a plain value plus an optional error,
 * which they hand over through one small helper. The wrapper export picks a name, reduces it to
 * one path component, lets util_goodpath choose the path and writes there. Nothing is remembered
 * between calls.
 */
#include "Orvane/Core/Utils/FileUtilities.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/Folders.h"

#include <QDir>

using plat::FileManager;

namespace {

// Stores the error and answers false, so that a caller can do both in one return statement; with a
// null `error` the details are dropped.
bool fail(const plat::Error& e, plat::Error* error) {
    if (error)
        *error = e;
    return false;
}

} // namespace

bool utilCreateFolder(const QString& path, plat::Error* error) {
    if (FileManager::exists(path))
        return true;
    const auto created = FileManager::create_directory(path);
    return created ? true : fail(created.error(), error);
}

bool utilDeleteFolder(const QString& path, plat::Error* error) {
    if (!FileManager::exists(path))
        return true;
    const auto removed = FileManager::remove_item(path);
    return removed ? true : fail(removed.error(), error);
}

bool utilDeleteCreateFolder(const QString& path, plat::Error* error) {
    // A failed removal ends the call, so the folder is not created over what is left of the old
    // one.
    if (!utilDeleteFolder(path, error))
        return false;
    const auto created = FileManager::create_directory(path);
    return created ? true : fail(created.error(), error);
}

QStringList utilListFolder(const QString& path, plat::Error* error) {
    const auto names = FileManager::contents_of_directory(path);
    if (!names) {
        // An empty folder gives an empty list too, so only `error` tells a failure apart.
        fail(names.error(), error);
        return {};
    }
    QStringList paths;
    const QDir dir(path);
    // The entries keep the order in which FileManager lists them; nothing is sorted here.
    for (const QString& name : names.value())
        if (!name.startsWith(u'.'))
            paths << dir.filePath(name);
    return paths;
}

QString utilGetGoodPath(const QString& name, const QString& folder) {
    return util_goodpath(name, folder);
}

QString util_name(const plat::FileWrapper& wrapper) {
    if (!wrapper.preferred_filename().isEmpty())
        return wrapper.preferred_filename();
    if (!wrapper.filename().isEmpty())
        return wrapper.filename();
    return KLPLocalizedString(QStringLiteral("Unknown"));
}

QString util_url_for_filewrapper(const plat::FileWrapper& wrapper) {
    // Collects the error of either step, no folder or a failed write, so that both reach the same
    // log call.
    plat::Error error;
    const auto folder = plat::Folders::temporary_directory();
    if (folder) {
        // The name comes from the wrapper: one safe path component only.
        const QString path = util_goodpath(plat::safe_path_component(util_name(wrapper)), folder.value());
        const auto written = wrapper.write(path);
        if (written)
            return path;
        error = written.error();
    } else {
        error = folder.error();
    }
    KLPLogger::shared().WQMLogError("%s [Line %d] %@ cannot writewrapper %@",
                                    {__func__, __LINE__, error.description, KLPLogger::call_stack_symbols()});
    return {};
}

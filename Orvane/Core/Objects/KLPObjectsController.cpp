/*
 * Keeps a set of model objects in a hash guarded by one mutex and moves that set to and from disk.
 * A folder load rebuilds objects through the class factory, swaps the whole set in and then calls
 * prepareObjects. A folder save works on a copy of the set and swaps folders by renaming, with the
 * old one kept aside until the new one is in place. Both folder operations first undo a
 * half-finished swap, so the sibling folder names must stay the same between runs.
 */
#include "Orvane/Core/Objects/KLPObjectsController.h"

#include "Orvane/Core/Objects/KLPObject.h"
#include "Orvane/Core/Utils/FileUtilities.h"
#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/PropertyList.h"

#include <QDir>
#include <QFileInfo>

using plat::FileManager;

namespace {

// Far above any real object file or archive; keeps a hostile file from
// being read whole.
constexpr qsizetype kMaxObjectFileBytes = 64LL * 1024 * 1024;
constexpr qsizetype kMaxArchiveBytes = 512LL * 1024 * 1024;

// Returns false so that a caller can report and leave in one statement; a null `error` drops the
// details.
bool fail(const plat::Error& e, plat::Error* error) {
    if (error)
        *error = e;
    return false;
}

// "/a/Notes/" with role "saving" gives "/a/.Notes.saving". cleanPath drops the trailing slash,
// without which fileName() would be empty. Sharing the parent directory lets the swap be done by
// renames.
QString sibling(const QString& folder, const char* role) {
    const QFileInfo info(QDir::cleanPath(folder));
    return info.dir().filePath(QStringLiteral(".%1.%2").arg(info.fileName(), QLatin1String(role)));
}

QString object_file_name(const KLPObject& object) {
    return utilSanitizeFileName(object.oname()) + QStringLiteral(".plist");
}

// A save stopped between moving the old folder aside and moving the new one
// in leaves no folder but the previous one: put it back.
void recover_interrupted_save(const QString& folder) {
    const QString previous = KLPObjectsController::previous_folder(folder);
    // When the folder exists, a previous folder is only a leftover of a finished swap and must not
    // replace it.
    if (FileManager::exists(folder) || !FileManager::exists(previous))
        return;
    if (auto moved = FileManager::move_item(previous, folder); !moved)
        KLPLogger::shared().WQMLogError("%s [Line %d] cannot restore %@: %@",
                                        {__func__, __LINE__, folder, moved.error().description});
}

} // namespace

KLPObjectsController::KLPObjectsController() = default;
KLPObjectsController::~KLPObjectsController() = default;

QString KLPObjectsController::staging_folder(const QString& folder) {
    return sibling(folder, "saving");
}
QString KLPObjectsController::previous_folder(const QString& folder) {
    return sibling(folder, "previous");
}

// MARK: Objects by uuid

KLPObjectList KLPObjectsController::data() const {
    // The list is a copy, so callers iterate without the lock, but the objects in it are shared
    // with the store.
    std::lock_guard lock(m_mutex);
    return m_dict_data.values();
}

void KLPObjectsController::addObject(const std::shared_ptr<KLPObject>& object) {
    if (!object)
        return;
    // The uuid is read before locking because ouuid() works under the object's own lock; the two
    // locks are thus never nested here.
    const QString uuid = object->ouuid();
    std::lock_guard lock(m_mutex);
    m_dict_data.insert(uuid, object);
}

void KLPObjectsController::replaceObject(const std::shared_ptr<KLPObject>& object) {
    addObject(object);
}

void KLPObjectsController::removeObject(const std::shared_ptr<KLPObject>& object) {
    if (!object)
        return;
    const QString uuid = object->ouuid();
    std::lock_guard lock(m_mutex);
    // Matching is by uuid, so passing an equal copy also removes the stored object.
    m_dict_data.remove(uuid);
}

std::shared_ptr<KLPObject> KLPObjectsController::objectForUuid(const QString& uuid) const {
    std::lock_guard lock(m_mutex);
    return m_dict_data.value(uuid);
}

void KLPObjectsController::setObjects(const KLPObjectList& objects) {
    // Built aside and moved in under the lock, so another thread sees either the old set or the
    // new one, never a partly filled one.
    QHash<QString, std::shared_ptr<KLPObject>> dict;
    for (const auto& object : objects)
        if (object)
            dict.insert(object->ouuid(), object);
    std::lock_guard lock(m_mutex);
    m_dict_data = std::move(dict);
}

// MARK: Folder form

bool KLPObjectsController::loadObjects_outError(const QString& path, plat::Error* outError) {
    const QString folder = QDir::cleanPath(path);
    // Must come before the folder is created: an empty new folder would make the recovery believe
    // that nothing needs restoring.
    recover_interrupted_save(folder);
    if (!utilCreateFolder(folder, outError))
        return false;
    const auto names = FileManager::contents_of_directory(folder);
    if (!names)
        return fail(names.error(), outError);

    const QDir dir(folder);
    plat::PropertyListLimits limits;
    limits.max_bytes = kMaxObjectFileBytes;
    KLPObjectList objects;
    for (const QString& name : names.value()) {
        if (QFileInfo(name).suffix() != QLatin1String("plist"))
            continue;
        const auto value = plat::read_property_list(dir.filePath(name), limits);
        // One unreadable file does not fail the load; the remaining files are still read.
        if (!value)
            continue;
        if (auto object = KLPObject::CreateObject(value.value()))
            objects.append(std::move(object));
    }
    // The set in memory changes only here, so the error returns above leave it untouched.
    // prepareObjects runs with the lock released, so an override may call the other methods.
    setObjects(objects);
    prepareObjects();
    return true;
}

bool KLPObjectsController::saveObjects_outError(const QString& path, plat::Error* outError) {
    const QString folder = QDir::cleanPath(path);
    recover_interrupted_save(folder);
    const QString staging = staging_folder(folder);
    const QString previous = previous_folder(folder);
    if (!utilDeleteCreateFolder(staging, outError))
        return false;

    // Used only for the error text, which names the file's final path instead of its staging path.
    const QDir final_dir(folder);
    const QDir staging_dir(staging);
    // data() hands over a copy, so the lock is not held during the writes and later changes to the
    // set do not affect this save.
    for (const auto& object : data()) {
        const QString name = object_file_name(*object);
        if (!plat::write_property_list(staging_dir.filePath(name), object->okey_value())) {
            utilDeleteFolder(staging);
            return fail(KLPErrorUtilities::KLPError_mores(3, "failed to save object in %@",
                                                          {final_dir.filePath(name)}),
                        outError);
        }
    }

    // An old previous folder belongs to a save that completed; the folder
    // itself is current.
    if (FileManager::exists(folder)) {
        plat::Error error;
        // The old previous folder goes first to free its name for the rename. If either step
        // fails, the current folder is still in place and only the staging folder is discarded.
        bool kept = utilDeleteFolder(previous, &error);
        if (kept) {
            auto moved = FileManager::move_item(folder, previous);
            kept = moved.ok();
            if (!kept)
                error = moved.error();
        }
        if (!kept) {
            utilDeleteFolder(staging);
            return fail(error, outError);
        }
    }
    if (auto moved = FileManager::move_item(staging, folder); !moved) {
        // The old folder has already been moved aside at this point, so it is put back before the
        // error is returned.
        recover_interrupted_save(folder);
        utilDeleteFolder(staging);
        return fail(moved.error(), outError);
    }
    plat::Error ignored;
    // The new contents are in place, so a failure here is only logged and the save still succeeds.
    // The next save deletes the leftover before its own swap.
    if (!utilDeleteFolder(previous, &ignored))
        KLPLogger::shared().WQMLogWarn("%s [Line %d] cannot remove %@: %@",
                                       {__func__, __LINE__, previous, ignored.description});
    return true;
}

// MARK: Archive form

void KLPObjectsController::loadObjects(const QString& file) {
    const auto data = FileManager::read_data(file, kMaxArchiveBytes);
    if (!data)
        return;
    const auto root = plat::unarchived_value(data.value(), KLPObject::model_class_names());
    if (!root)
        return;
    // Adds to the current set, unlike the folder load, which replaces it. An element of another
    // type converts to null, which addObject ignores.
    for (const plat::Value& element : root.value().to_array())
        addObject(element.to_object_as<KLPObject>());
}

bool KLPObjectsController::saveObjects(const QString& file) {
    plat::ValueList list;
    for (const auto& object : data())
        list.append(plat::Value(object));
    const auto archive = plat::archived_data(list);
    // Nothing is written when archiving fails, so an existing file then stays as it was.
    return archive && FileManager::write_data_atomically(file, archive.value());
}

// Empty hooks for subclasses. The folder load calls prepareObjects; the archive load does not.
void KLPObjectsController::prepareObjects() {}
void KLPObjectsController::post_initialize_controller_object() {}

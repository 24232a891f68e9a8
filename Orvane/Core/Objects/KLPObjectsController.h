#pragma once

#include "Platform/Foundation/Error.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <mutex>

class KLPObject;
using KLPObjectList = QList<std::shared_ptr<KLPObject>>;

// A set of model objects keyed by uuid, stored as a folder of property-list
// files (one per object) or as one keyed archive.
class KLPObjectControllerProtocol {
public:
    virtual ~KLPObjectControllerProtocol() = default;

    // All objects, in no defined order.
    virtual KLPObjectList data() const = 0;
    // Stores the object under its uuid, replacing one with the same uuid.
    virtual void addObject(const std::shared_ptr<KLPObject>& object) = 0;
    virtual void replaceObject(const std::shared_ptr<KLPObject>& object) = 0;
    virtual void removeObject(const std::shared_ptr<KLPObject>& object) = 0;
    virtual std::shared_ptr<KLPObject> objectForUuid(const QString& uuid) const = 0;
    // Empties the store, then adds each object (a later equal uuid wins).
    virtual void setObjects(const KLPObjectList& objects) = 0;

    // Folder form. Loading creates a missing folder and skips files that are
    // not model-object dictionaries; saving replaces the folder's contents
    // with exactly one "<uuid>.plist" per object.
    virtual bool loadObjects_outError(const QString& folder, plat::Error* outError) = 0;
    virtual bool saveObjects_outError(const QString& folder, plat::Error* outError) = 0;
    // Archive form. Loading adds every model object of the archive; a
    // missing or unreadable file adds nothing.
    virtual void loadObjects(const QString& file) = 0;
    virtual bool saveObjects(const QString& file) = 0;

    // Called after a folder load.
    virtual void prepareObjects() = 0;
    virtual void post_initialize_controller_object() = 0;
};

// A folder save never empties the folder first: the objects are written into
// a staging folder beside it, which then takes the folder's place. A save
// that fails, or stops half-way, leaves the previous files as they were; a
// save cut off between its two renames is completed from the kept previous
// folder by the next load or save.
class KLPObjectsController : public KLPObjectControllerProtocol {
public:
    KLPObjectsController();
    ~KLPObjectsController() override;

    KLPObjectList data() const override;
    void addObject(const std::shared_ptr<KLPObject>& object) override;
    void replaceObject(const std::shared_ptr<KLPObject>& object) override;
    void removeObject(const std::shared_ptr<KLPObject>& object) override;
    std::shared_ptr<KLPObject> objectForUuid(const QString& uuid) const override;
    void setObjects(const KLPObjectList& objects) override;
    bool loadObjects_outError(const QString& folder, plat::Error* outError) override;
    bool saveObjects_outError(const QString& folder, plat::Error* outError) override;
    void loadObjects(const QString& file) override;
    bool saveObjects(const QString& file) override;
    void prepareObjects() override;
    void post_initialize_controller_object() override;

    // The hidden folders beside `folder` that a save writes into and keeps
    // the previous contents in until the new ones are in place.
    static QString staging_folder(const QString& folder);
    static QString previous_folder(const QString& folder);

private:
    mutable std::mutex m_mutex;
    QHash<QString, std::shared_ptr<KLPObject>> m_dict_data; // my_dict_data
};

#pragma once

// Private to the cloud servers: handing a fetched record with its assets to
// the client, as files that live only while the client reads them.

#include "Platform/Cloud/CloudError.h"
#include "Platform/Cloud/CloudTypes.h"
#include "Platform/Foundation/Uuid.h"

#include <QDir>
#include <QFile>
#include <QMap>

#include <functional>

namespace plat {

// A call that writes the record's assets to files, delivers the record
// through `callback` and removes the files again.
template <class Callback>
std::function<void()> deliver_record(const QString& folder, CloudRecordID id, CloudRecord record,
                                     QMap<QString, QByteArray> assets, Callback callback) {
    return [folder, id = std::move(id), record = std::move(record), assets = std::move(assets),
            callback = std::move(callback)]() mutable {
        QStringList written;
        bool ok = true;
        for (auto it = assets.cbegin(); it != assets.cend(); ++it) {
            const QString path = QDir(folder).filePath(new_uuid_string());
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(*it) != it->size()) {
                ok = false;
                QFile::remove(path);
                break;
            }
            file.close();
            written << path;
            record.fields.insert(it.key(), CloudAsset{path, it->size()});
        }
        if (callback) {
            if (ok)
                callback(id, CloudResult<CloudRecord>(record));
            else
                callback(id, CloudResult<CloudRecord>(CloudError::make(CloudErrorCode::asset_not_available)));
        }
        for (const QString& path : written)
            QFile::remove(path);
    };
}

} // namespace plat

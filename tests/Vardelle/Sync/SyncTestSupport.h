#pragma once

#include "Platform/Cloud/CloudContainer.h"
#include "Platform/Cloud/CloudOperations.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Vardelle/Sync/VDLCloudChangeTracker.h"
#include "Vardelle/Sync/VDLCloudConfig.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <future>
#include <memory>
#include <optional>

namespace sync_test {

// The record as the server holds it, read through `container`; `document`,
// when given, takes the bytes of its document.
inline std::optional<plat::CloudRecord> fetch_record(const std::shared_ptr<plat::CloudContainer>& container,
                                                     const plat::CloudRecordID& id,
                                                     plat::CloudScope scope = plat::CloudScope::private_db,
                                                     QByteArray* document = nullptr) {
    std::promise<void> done;
    std::optional<plat::CloudRecord> found;
    plat::CloudFetchRecordsOperation op;
    op.scope = scope;
    op.record_ids = {id};
    op.record_fetched = [&](const plat::CloudRecordID&, const plat::CloudResult<plat::CloudRecord>& r) {
        if (!r.ok())
            return;
        found = r.value();
        if (const auto asset = found->get<plat::CloudAsset>("document"); asset && document) {
            QFile file(asset->file_path);
            if (file.open(QIODevice::ReadOnly))
                *document = file.readAll();
        }
    };
    op.finished = [&](std::optional<plat::CloudError>) { done.set_value(); };
    container->add(std::move(op));
    done.get_future().wait();
    return found;
}

// A sync configuration of its own below `home`: notes, application and
// temporary folders, and defaults, so that two engines of one test never
// share a file. Entitled for the default container unless told otherwise.
inline std::shared_ptr<VDLCloudConfig> make_config(const QTemporaryDir& home, const QString& name = "a",
                                                   bool entitled = true) {
    VDLCloudSettings settings;
    settings.app_path = home.filePath(name + "/app");
    settings.app_note_path = home.filePath(name + "/notes");
    settings.app_custom_temp_path = home.filePath(name + "/tmp");
    settings.host_localized_name = "Device " + name.toUpper();
    settings.defaults = std::make_shared<plat::UserDefaults>(home.filePath(name + "/defaults.plist"));
    settings.entitlements = [entitled](const QString& key) {
        if (!entitled)
            return QStringList();
        if (key == QLatin1String("com.apple.developer.icloud-services"))
            return QStringList{"CloudKit"};
        return QStringList{VDLCloudDefaultContainer};
    };
    return std::make_shared<VDLCloudConfig>(settings);
}

// Records each delegate call as one line: "note_changed <zguid> <title>",
// "note_deleted <zguid>", "content <zguid>", "label_changed <key>",
// "label_deleted <key>".
class RecordingDelegate final : public VDLCloudChangeTrackerDelegate {
public:
    void note_changed(const VDLCloudNoteSnapshot& s) override {
        calls << "note_changed " + s.zguid + " " + s.title;
    }
    void note_deleted(const QString& zguid) override { calls << "note_deleted " + zguid; }
    void note_content_changed(const QString& zguid) override { calls << "content " + zguid; }
    void label_changed(const VDLCloudLabelSnapshot& s) override { calls << "label_changed " + s.unique_name; }
    void label_deleted(const QString& key) override { calls << "label_deleted " + key; }
    QStringList take() { return std::exchange(calls, {}); }

    QStringList calls;
};

} // namespace sync_test

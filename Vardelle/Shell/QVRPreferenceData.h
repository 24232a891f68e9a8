#pragma once

#include "Platform/Foundation/Value.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace plat {
class DispatchQueue;
}

// The application's small key-value preferences, kept in "preference.plist"
// in the Preferences folder. Every change is stored on the serial queue
// "preference", then announced and written to the file, whole and
// atomically, on the serial queue "preference_save", in the order of the
// changes. The announcement is a notification named after the changed key,
// with this store as object and the new value under "pref_info"; observers
// receive it on the save queue's thread.
class QVRPreferenceData final : public plat::Object, public std::enable_shared_from_this<QVRPreferenceData> {
public:
    static inline const QString file_name = QStringLiteral("preference.plist");
    static inline const QString info_key = QStringLiteral("pref_info");

    static QVRPreferenceData& shared();
    // A store of its own (tests, tools); the application uses shared().
    static std::shared_ptr<QVRPreferenceData> create();
    ~QVRPreferenceData() override;

    // Reads the file in `folder` synchronously and adds the defaults of the
    // keys it lacks (in memory only). Without a folder the store stays empty
    // and is never saved.
    void load(const std::optional<QString>& folder);
    // Stores, announces and saves asynchronously; returns at once. An empty
    // key changes nothing.
    void set_value(const QString& key, const plat::Value& value);
    // The stored value, or none (a null Value).
    plat::Value value(const QString& key) const;
    // Waits until every change asked for so far has been stored, announced
    // and written (quitting must not lose the last change).
    void flush();

    QString path() const;
    QString class_name() const override { return QStringLiteral("QVRPreferenceData"); }

private:
    QVRPreferenceData();
    void save(const QString& key, const plat::Value& value);

    mutable std::mutex m_mutex; // guards m_dictionary and m_path
    plat::ValueMap m_dictionary;
    QString m_path;
    std::shared_ptr<plat::DispatchQueue> m_queue;
    std::shared_ptr<plat::DispatchQueue> m_queue_save;
};

/*
 * Keeps preferences in memory behind a mutex and mirrors them to a property list. A change passes
 * through two serial queues: the first stores it and queues save on the second, which posts the
 * notification and writes the whole map, so file work holds up neither the caller nor later
 * stores. load belongs before the first set_value, since it replaces both the map and the path.
 */
#include "Vardelle/Shell/QVRPreferenceData.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/PropertyList.h"
#include "Vardelle/Shell/QVRLogger.h"

#include <QFileInfo>

namespace {

// Set in memory at load for the keys the file doesn't have.
plat::ValueMap defaults() {
    const QString account = QStringLiteral("pref_selected_accont");
    return {
        {QStringLiteral("pref_notification_sound"), 1},   {QStringLiteral("pref_mark_as_read"), 0},
        {QStringLiteral("pref_open_link_in_bg"), 0},      {QStringLiteral("pref_send_and_archive"), 0},
        {QStringLiteral("pref_always_reply_all"), 0},     {QStringLiteral("pref_auto_load_remote_images"), 1},
        {QStringLiteral("pref_default_sender"), account}, {QStringLiteral("pref_global_reply"), account},
    };
}

} // namespace

QVRPreferenceData& QVRPreferenceData::shared() {
    static const std::shared_ptr<QVRPreferenceData> store = create();
    return *store;
}

std::shared_ptr<QVRPreferenceData> QVRPreferenceData::create() {
    // make_shared can't reach the private constructor. The object must belong to a shared_ptr,
    // since set_value and save use weak_from_this and shared_from_this.
    return std::shared_ptr<QVRPreferenceData>(new QVRPreferenceData());
}

QVRPreferenceData::QVRPreferenceData()
    : m_queue(plat::DispatchQueue::make_serial("preference")),
      m_queue_save(plat::DispatchQueue::make_serial("preference_save")) {}

QVRPreferenceData::~QVRPreferenceData() = default;

void QVRPreferenceData::load(const std::optional<QString>& folder) {
    if (!folder || folder->isEmpty()) {
        QVRLogger::app_log().warn(QStringLiteral("preference missing path"));
        return;
    }
    const QString path = *folder + u'/' + file_name;
    plat::ValueMap dictionary;
    if (QFileInfo::exists(path)) {
        // An unreadable file counts as empty; it is replaced at the next change.
        if (plat::Result<plat::Value> read = plat::read_property_list(path); read)
            dictionary = read.value().to_dictionary();
        else
            QVRLogger::app_log().warn(QStringLiteral("preference unreadable ") + read.error().description);
    }
    const plat::ValueMap fallback = defaults();
    for (auto it = fallback.cbegin(); it != fallback.cend(); ++it) {
        // A value from the file wins over its default. The defaults join the map, so the next save
        // writes them to the file too.
        if (!dictionary.contains(it.key()))
            dictionary.insert(it.key(), it.value());
    }
    // The file is read before the lock is taken; path and map then change together, so save can't
    // pair a new path with an old map.
    std::lock_guard lock(m_mutex);
    m_path = path;
    m_dictionary = std::move(dictionary);
}

void QVRPreferenceData::set_value(const QString& key, const plat::Value& value) {
    if (key.isEmpty()) {
        QVRLogger::app_log().warn(QStringLiteral("preference set void"));
        return;
    }
    // Queued tasks hold weak references, so they don't keep the store alive, and one that runs
    // after its end does nothing. Until the first task has run, value() still gives the old value.
    std::weak_ptr<QVRPreferenceData> weak = weak_from_this();
    m_queue->async([this, weak, key, value] {
        const auto self = weak.lock();
        if (!self)
            return;
        {
            std::lock_guard lock(m_mutex);
            m_dictionary.insert(key, value);
        }
        // Queued from inside the store task, so saves line up in the order of the stores.
        m_queue_save->async([weak, key, value] {
            if (const auto strong = weak.lock())
                strong->save(key, value);
        });
    });
}

void QVRPreferenceData::save(const QString& key, const plat::Value& value) {
    // Posted outside the lock, so an observer can call value() without waiting on a mutex its own
    // thread holds. It precedes the write and happens even when there is no path to write to.
    plat::NotificationCenter::shared().post(key, plat::Value(shared_from_this()), {{info_key, value}});

    // The copy is taken under the same lock the stores take, so it always
    // holds this change and never a half-made one.
    plat::ValueMap snapshot;
    QString path;
    {
        std::lock_guard lock(m_mutex);
        // After two quick changes the first save's copy may already hold both; the second save
        // then writes the same content again.
        snapshot = m_dictionary;
        path = m_path;
    }
    if (path.isEmpty())
        return;
    if (plat::Result<void> written = plat::write_property_list(path, plat::Value(snapshot)); !written)
        QVRLogger::app_log().error(QStringLiteral("save pref ") + written.error().description);
}

plat::Value QVRPreferenceData::value(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return m_dictionary.value(key);
}

void QVRPreferenceData::flush() {
    // A store queues its save before it ends, so draining "preference" first
    // puts every save of the changes so far on "preference_save".
    m_queue->sync([] {});
    m_queue_save->sync([] {});
}

QString QVRPreferenceData::path() const {
    std::lock_guard lock(m_mutex);
    return m_path;
}

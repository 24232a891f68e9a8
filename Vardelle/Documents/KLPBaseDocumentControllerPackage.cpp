#include "Vardelle/Documents/KLPBaseDocumentController.h"

// The reading and writing of the note package.

#include "Orvane/Core/Export/KLPLockUtilities.h"
#include "Orvane/Core/Objects/KLPInfoObject.h"
#include "Orvane/Core/Objects/KLPOutlineObject.h"
#include "Orvane/Core/Objects/KLPPreferenceObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Utils/KLPConst.h"
#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Foundation/Zip.h"
#include "Platform/Text/TextStorage.h"
#include "Vardelle/Documents/KLPNotePackage.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace {

using namespace KLPNotePackage;

void set_error(plat::Error* error, const plat::Error& value) {
    if (error)
        *error = value;
}

// One error line with the failing error and the call stack; `format` ends
// in "%@ <what> %@".
void log_failure(const char* format, const char* function, int line, const plat::Error& error) {
    KLPLogger::shared().WQMLogError(format,
                                    {function, line, error.description, KLPLogger::call_stack_symbols()});
}

plat::Error unreadable(const QString& name) {
    return KLPErrorUtilities::KLPError(2, plat::format("Cannot read %@", {name}));
}

// The objects of one package, decoded but not yet taken by the controller;
// null (none) for a file the package lacks.
struct DecodedPackage {
    std::shared_ptr<plat::TextStorage> text_storage;
    std::shared_ptr<KLPOutlineObject> root;
    std::optional<KLPTagObjectList> tags;
    std::shared_ptr<KLPPreferenceObject> preference;
    std::shared_ptr<KLPInfoObject> info;
};

template <class T> std::shared_ptr<T> decode_model_object(const QByteArray& bytes, plat::Error& failure) {
    plat::Result<std::shared_ptr<T>> object = plat::unarchived_object<T>(bytes, model_archive_classes());
    if (object)
        return object.value();
    failure = object.error();
    return nullptr;
}

std::optional<KLPTagObjectList> decode_tags(const QByteArray& bytes, plat::Error& failure) {
    plat::Result<plat::Value> root = plat::unarchived_value(bytes, model_archive_classes());
    if (!root) {
        failure = root.error();
        return std::nullopt;
    }
    if (!root.value().is_array()) {
        failure = plat::Error(plat::KeyedArchiveErrorDomain, int(plat::KeyedArchiveError::Damaged),
                              QStringLiteral("The tags are not a list."));
        return std::nullopt;
    }
    KLPTagObjectList tags;
    for (const plat::Value& element : *root.value().array_if()) {
        std::shared_ptr<KLPTagObject> tag = element.to_object_as<KLPTagObject>();
        if (!tag) {
            failure = plat::Error(plat::KeyedArchiveErrorDomain, int(plat::KeyedArchiveError::Damaged),
                                  QStringLiteral("The tags hold something that is not a tag."));
            return std::nullopt;
        }
        tags.append(tag);
    }
    return tags;
}

// Work offered to a worker thread, which the caller runs itself if no
// worker has begun it by the time the caller needs it (finish): the caller
// only ever waits for work that is already running, so a busy pool can't
// hold it up or deadlock it, and a single core runs both in turn.
class SharedWork {
public:
    explicit SharedWork(std::function<void()> work) : m_state(std::make_shared<State>()) {
        m_state->work = std::move(work);
        plat::DispatchQueue::global(plat::QualityOfService::user_initiated).async([state = m_state] {
            state->run_once();
        });
    }
    ~SharedWork() { finish(); }
    SharedWork(const SharedWork&) = delete;
    SharedWork& operator=(const SharedWork&) = delete;

    // Returns once the work has run, here or on the worker.
    void finish() {
        m_state->run_once();
        std::unique_lock lock(m_state->mutex);
        m_state->ended.wait(lock, [this] { return m_state->done; });
    }

private:
    struct State {
        std::atomic<bool> claimed{false};
        std::function<void()> work;
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;

        void run_once() {
            if (claimed.exchange(true))
                return;
            work();
            work = nullptr; // what it refers to belongs to the caller
            std::lock_guard lock(mutex);
            done = true;
            ended.notify_all();
        }
    };
    std::shared_ptr<State> m_state;
};

// Text archives past this size decode beside the outline and the tags,
// which then decode on another thread: a long note's text and its
// thousands of tags take about as long as each other. Below it, handing
// work over costs more than it saves.
constexpr qsizetype kTextBytesDecodedBeside = 256 * 1024;

// The outline and tags of a package decoded, or the first that failed.
struct DecodedModels {
    std::shared_ptr<KLPOutlineObject> root;
    std::optional<KLPTagObjectList> tags;
    plat::Error failure;
    QString failed;
};

// Touches nothing but its arguments and the objects it makes, so that it
// can run on any thread (the preference, which looks up the installed
// themes, is read by the caller).
void decode_models(const QMap<QString, QByteArray>& files, DecodedModels& models) {
    if (files.contains(OutlineName) &&
        !(models.root = decode_model_object<KLPOutlineObject>(files[OutlineName], models.failure)))
        models.failed = OutlineName;
    else if (files.contains(TagsName) && !(models.tags = decode_tags(files[TagsName], models.failure)))
        models.failed = TagsName;
}

// Decodes every file present; on the first that fails answers false with
// the error for the caller, after one log line.
bool decode_package(const QMap<QString, QByteArray>& files, DecodedPackage& decoded, plat::Error* error) {
    DecodedModels models;
    std::optional<SharedWork> beside;
    if (files.value(ContentName).size() > kTextBytesDecodedBeside)
        beside.emplace([&files, &models] { decode_models(files, models); });
    else
        decode_models(files, models);

    if (files.contains(ContentName)) {
        plat::Result<plat::Value> root =
            plat::unarchived_value(files[ContentName], content_archive_classes());
        std::shared_ptr<plat::AttributedString> text;
        if (root)
            text = root.value().to_object_as<plat::AttributedString>();
        if (!text) {
            const plat::Error failure =
                root ? plat::Error(plat::KeyedArchiveErrorDomain, int(plat::KeyedArchiveError::Damaged),
                                   QStringLiteral("The text archive holds no text."))
                     : root.error();
            KLPLogger::shared().WQMLogException(
                "%s [Line %d] %@ read attributed %@",
                {__func__, __LINE__, failure.description, KLPLogger::call_stack_symbols()});
            set_error(error, unreadable(ContentName));
            return false;
        }
        decoded.text_storage = std::dynamic_pointer_cast<plat::TextStorage>(text);
        if (!decoded.text_storage)
            decoded.text_storage =
                std::make_shared<plat::TextStorage>(static_cast<const plat::AttributedString&>(*text));
    }

    if (beside)
        beside->finish();
    decoded.root = std::move(models.root);
    decoded.tags = std::move(models.tags);
    plat::Error failure = models.failure;
    QString failed = models.failed;
    if (failed.isEmpty() && files.contains(PreferenceName) &&
        !(decoded.preference = decode_model_object<KLPPreferenceObject>(files[PreferenceName], failure)))
        failed = PreferenceName;
    if (failed.isEmpty() && files.contains(InfoName)) {
        // The envelope logs its own failure.
        const std::optional<QByteArray> opened = KLPLockUtilities::util_uninfo(files[InfoName]);
        if (!opened) {
            set_error(error, unreadable(InfoName));
            return false;
        }
        if (!(decoded.info = decode_model_object<KLPInfoObject>(*opened, failure)))
            failed = InfoName;
    }
    if (failed.isEmpty())
        return true;
    KLPLogger::shared().WQMLogError("%s [Line %d] %@ read %@ %@", {__func__, __LINE__, failure.description,
                                                                   failed, KLPLogger::call_stack_symbols()});
    set_error(error, unreadable(failed));
    return false;
}

// The versioning check of one preference record; presents the refusal.
bool versioning_allows(const KLPPreferenceObject& preference, plat::Error* error) {
    if (preference.version() <= std::int64_t(KLPConst::shared().app_versioning()))
        return true;
    const plat::Error refusal = KLPErrorUtilities::KLPErrorTitle(
        KLPLocalizedString(QStringLiteral("Can Not Open File")), 4,
        KLPLocalizedString(QStringLiteral("This file was created with a newer version of Kelpin")));
    set_error(error, refusal);
    KLPErrorUtilities::KLPPresentError(refusal);
    return false;
}

// An archive's bytes, or none with a write error naming the file.
std::optional<QByteArray> archived(const plat::Value& root, const QString& name, plat::Error* error) {
    plat::Result<QByteArray> data = plat::archived_data(root);
    if (data)
        return data.value();
    KLPLogger::shared().WQMLogError(
        "%s [Line %d] %@ write %@ %@",
        {__func__, __LINE__, data.error().description, name, KLPLogger::call_stack_symbols()});
    set_error(error, KLPErrorUtilities::KLPError(2, plat::format("Cannot write %@", {name})));
    return std::nullopt;
}

} // namespace

// MARK: Package

std::shared_ptr<plat::FileWrapper> KLPBaseDocumentController::doc_fileWrapperOfType(const QString& typeName,
                                                                                    plat::Error* error) {
    if (m_refuses_writes) {
        set_error(error,
                  KLPErrorUtilities::KLPError(
                      2, KLPLocalizedString(QStringLiteral("The note was not read whole and is not saved"))));
        return nullptr;
    }

    // Everything is built before the kept wrapper changes, so a failure
    // leaves it as the last write made it.
    std::shared_ptr<plat::TextStorage> storage = m_doc_text_storage;
    if (storage) {
        const auto batch = plat::editing_batch(*storage);
        storage->removeAttribute(TemporarySearchAttribute, {0, storage->length()});
    } else {
        storage = std::make_shared<plat::TextStorage>();
    }
    m_pref_obj->setVersion(std::int64_t(KLPConst::shared().app_versioning()));
    plat::ValueList tags;
    for (const std::shared_ptr<KLPTagObject>& tag : m_tags)
        tags.append(plat::Value(tag));

    QList<std::pair<QString, QByteArray>> files;
    for (const auto& [name, root] :
         {std::pair{ContentName, plat::Value(storage)}, std::pair{OutlineName, plat::Value(m_root_obj)},
          std::pair{TagsName, plat::Value(tags)}, std::pair{PreferenceName, plat::Value(m_pref_obj)},
          std::pair{InfoName, plat::Value(m_info_obj)}}) {
        std::optional<QByteArray> bytes = archived(root, name, error);
        if (!bytes)
            return nullptr;
        if (name == InfoName) {
            bytes = KLPLockUtilities::util_info_keeping(*bytes, m_info_envelope); // logs its own failure
            if (!bytes) {
                set_error(error, KLPErrorUtilities::KLPError(2, plat::format("Cannot write %@", {name})));
                return nullptr;
            }
            m_info_envelope = *bytes;
        }
        files.append({name, *bytes});
    }

    if (!m_doc_wrapper)
        m_doc_wrapper = plat::FileWrapper::directory();
    for (const auto& [name, bytes] : files) {
        m_doc_wrapper->remove_file_wrapper(name);
        m_doc_wrapper->add_regular_file(bytes, name);
    }
    if (typeName == DocumentType)
        return zip_fw(m_doc_wrapper, doc_name(), error);
    return m_doc_wrapper;
}

std::shared_ptr<plat::FileWrapper>
KLPBaseDocumentController::zip_fw(const std::shared_ptr<plat::FileWrapper>& wrapper, const QString& doc_name,
                                  plat::Error* error) {
    const auto cannot_zip = [] {
        return KLPErrorUtilities::KLPError(3, KLPLocalizedString(QStringLiteral("Cannot zip the file")));
    };
    if (!wrapper || !wrapper->is_directory()) {
        set_error(error, cannot_zip());
        return nullptr;
    }
    // The archive is built in memory, as a folder written out and zipped
    // would give it: the regular files at the top of the folder, stored
    // (level 0), by name. Writing the package to a work folder first cost a
    // sync per file and two more copies of a long note at every save.
    QList<plat::ZipEntry> entries;
    const auto children = wrapper->file_wrappers();
    for (auto it = children.cbegin(); it != children.cend(); ++it)
        if (it.value()->is_regular_file())
            entries.append({plat::safe_path_component(it.key()), it.value()->regular_file_contents()});
    plat::Result<QByteArray> zipped = plat::zip_entries_data(entries, false);
    if (!zipped) {
        log_failure("%s [Line %d] %@ kpnz zip %@", __func__, __LINE__, zipped.error());
        plat::Error failed = cannot_zip();
        plat::add_cause(failed, zipped.error().description);
        set_error(error, failed);
        return nullptr;
    }
    const QString name = doc_name.isEmpty() ? plat::new_uuid_string() : plat::safe_path_component(doc_name);
    return plat::FileWrapper::regular_file(zipped.value(), name + QLatin1Char('.') + ZipExtension);
}

bool KLPBaseDocumentController::doc_readFromFileWrapper(const std::shared_ptr<plat::FileWrapper>& wrapper,
                                                        const QString& typeName, plat::Error* error) {
    // Set now, cleared only by a read that succeeds.
    m_refuses_writes = true;
    const bool zipped = typeName == DocumentType;
    plat::Result<QMap<QString, QByteArray>> files =
        wrapper ? package_files(*wrapper, zipped)
                : plat::Error(QString::fromLatin1(plat::ZipErrorDomain), int(plat::ZipError::Damaged),
                              QStringLiteral("There is no package."));
    if (!files) {
        set_error(error, zipped ? KLPErrorUtilities::KLPError(
                                      3, KLPLocalizedString(QStringLiteral("Cannot unzip the file")))
                                : KLPErrorUtilities::KLPError(3, files.error().description));
        return false;
    }
    // Every package this program writes holds its text. One without it
    // (its parts named "./content.plist" or "../content.plist", or the text
    // lost) is damaged: opened, it would show an empty note whose next save
    // puts an empty text in place of the note.
    if (!files.value().contains(ContentName)) {
        KLPLogger::shared().WQMLogError("%s [Line %d] read %@ missing %@",
                                        {__func__, __LINE__, ContentName, KLPLogger::call_stack_symbols()});
        set_error(error, unreadable(ContentName));
        return false;
    }
    DecodedPackage decoded;
    if (!decode_package(files.value(), decoded, error))
        return false;
    if (!versioning_allows(decoded.preference ? *decoded.preference : *m_pref_obj, error))
        return false;

    if (decoded.text_storage)
        m_doc_text_storage = decoded.text_storage;
    if (decoded.root)
        m_root_obj = decoded.root;
    if (decoded.tags)
        m_tags = *decoded.tags;
    if (decoded.preference)
        m_pref_obj = decoded.preference;
    if (decoded.info) {
        m_info_obj = decoded.info;
        m_info_envelope = files.value().value(InfoName);
    }
    m_refuses_writes = false;
    return true;
}

bool KLPBaseDocumentController::is_damaged_package_error(const plat::Error& error) {
    // Reading fails with code 2 for a part that can't be decoded and code 3
    // for a package that can't be unpacked; code 4 is a newer version.
    return error.domain == KLPErrorUtilities::domain() && (error.code == 2 || error.code == 3);
}

bool KLPBaseDocumentController::check_versioning(plat::Error* error) {
    return versioning_allows(*m_pref_obj, error);
}

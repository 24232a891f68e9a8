/*
 * Holds, for the whole process, what other layers plug into the attachment code: an undo recorder,
 * a lock query and import readers keyed by lower-case extension. One mutex guards them. The
 * getters hand out copies, so callers run what they got after the lock is released.
 */
#include "Orvane/Core/Attachments/KLPAttachmentHooks.h"

#include <QMap>

#include <mutex>

namespace {

std::mutex g_mutex;
std::shared_ptr<KLPAttachmentUndoRecorder> g_undo_recorder;
KLPAttachmentHooks::DocumentLockedQuery g_document_locked;
// Built on first use, so a reader can be registered even during static initialisation. Call it
// with g_mutex held.
QMap<QString, KLPAttachmentHooks::ImportReader>& import_readers() {
    static QMap<QString, KLPAttachmentHooks::ImportReader> readers;
    return readers;
}

} // namespace

void KLPAttachmentHooks::set_undo_recorder(std::shared_ptr<KLPAttachmentUndoRecorder> recorder) {
    std::lock_guard lock(g_mutex);
    g_undo_recorder = std::move(recorder);
}

std::shared_ptr<KLPAttachmentUndoRecorder> KLPAttachmentHooks::undo_recorder() {
    std::lock_guard lock(g_mutex);
    return g_undo_recorder;
}

void KLPAttachmentHooks::set_document_locked_query(DocumentLockedQuery query) {
    std::lock_guard lock(g_mutex);
    g_document_locked = std::move(query);
}

KLPAttachmentHooks::DocumentLockedQuery KLPAttachmentHooks::document_locked_query() {
    std::lock_guard lock(g_mutex);
    return g_document_locked;
}

void KLPAttachmentHooks::set_import_reader(const QString& extension, ImportReader reader) {
    std::lock_guard lock(g_mutex);
    if (reader)
        import_readers().insert(extension.toLower(), std::move(reader));
    else
        import_readers().remove(extension.toLower());
}

KLPAttachmentHooks::ImportReader KLPAttachmentHooks::import_reader(const QString& extension) {
    std::lock_guard lock(g_mutex);
    // An unknown extension gives an empty function, which the caller must test before calling.
    return import_readers().value(extension.toLower());
}

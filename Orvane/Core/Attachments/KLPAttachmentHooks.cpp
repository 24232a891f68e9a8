#include "Orvane/Core/Attachments/KLPAttachmentHooks.h"

#include <mutex>

namespace {

std::mutex g_mutex;
std::shared_ptr<KLPAttachmentUndoRecorder> g_undo_recorder;
KLPAttachmentHooks::DocumentLockedQuery g_document_locked;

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

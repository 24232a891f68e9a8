#pragma once

#include "Platform/Foundation/Range.h"

#include <QString>

#include <memory>

namespace plat {
class AttributedString;
}

class KLPTextViewProtocol;

// Registers the undo records of the attachment commands; the editor's undo
// helper installs itself here.
class KLPAttachmentUndoRecorder {
public:
    virtual ~KLPAttachmentUndoRecorder() = default;
    // One record, registered before the text changes: `range` is the part of
    // the text about to be replaced and `added_attr` what will stand there
    // afterwards; undoing puts the range's previous text back.
    virtual void util_undo(KLPTextViewProtocol& text_view, const QString& name, unsigned action_type,
                           const plat::AttributedString& added_attr, plat::Range range) = 0;
};

// Where the attachment commands find the undo recorder, installed by the
// editor's undo helper. Until one is installed no record is registered.
// Install at start-up; read from the main thread.
class KLPAttachmentHooks {
public:
    static void set_undo_recorder(std::shared_ptr<KLPAttachmentUndoRecorder> recorder);
    static std::shared_ptr<KLPAttachmentUndoRecorder> undo_recorder();
};

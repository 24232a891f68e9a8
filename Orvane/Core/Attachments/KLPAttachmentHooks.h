#pragma once

#include "Platform/Foundation/Range.h"

#include <QString>

#include <functional>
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

// What the attachment commands need of services installed above them: the
// undo recorder and the failure sound. Until one is installed its calls do
// nothing. Install at start-up; read from the main thread.
class KLPAttachmentHooks {
public:
    static void set_undo_recorder(std::shared_ptr<KLPAttachmentUndoRecorder> recorder);
    static std::shared_ptr<KLPAttachmentUndoRecorder> undo_recorder();

    // What plays the failure sound of a refused command.
    static void set_failed_sound(std::function<void()> play);
    static void util_failed_sound();
};

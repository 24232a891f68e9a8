#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>

class VDLNote;
struct VDLSampleNote;

namespace plat {
class UserInterfaceItem;
}

// Opens a finished sample note from the Help menu, so that a user can look
// at what a note can hold. The sample is made as a real note in the store
// (built off screen like the welcome notes) and shown like any other note:
// a document outside the store would have no record, no window and nowhere
// for its edits to go.
class KLPSampleDocHelper {
public:
    KLPSampleDocHelper() = delete;

    // The sample's content: every kind of block a note can hold.
    static VDLSampleNote sample_document();
    // Makes the sample note and hands it to `show` (on the main thread);
    // a failure is logged and reported to `show` as no note.
    static void util_sample_doc(plat::UserInterfaceItem* sender,
                                std::function<void(const std::shared_ptr<VDLNote>&)> show);
};

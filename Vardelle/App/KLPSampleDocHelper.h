#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QUrl>

struct VDLSampleNote;

namespace plat {
class UserInterfaceItem;
}

// Opens a finished sample note from the Help menu, so that a user can look
// at what a note can hold. The sample is a note package built off screen
// from sample_document() and written to "Sample.kelpin" in the framework's
// application folder, outside the library: each use writes it afresh over
// the previous copy (whose edits are lost), and the copy opens in a window
// of its own, so it never becomes a note of the library. Main thread only.
class KLPSampleDocHelper {
public:
    KLPSampleDocHelper() = delete;

    // The sample's content: every kind of block a note can hold.
    static VDLSampleNote sample_document();
    // Where the copy is written: "Sample.kelpin" in KLPConst's app_path.
    static QString sample_path();
    // Closes a window that shows the copy (saving it first, as every close
    // does), writes the sample over it in one step and hands its URL to
    // `open`. A failure is logged ("sample_doc …") and opens nothing; the
    // previous copy stays when the new one cannot be written.
    static void util_sample_doc(plat::UserInterfaceItem* sender,
                                const std::function<void(const QUrl&)>& open);
};

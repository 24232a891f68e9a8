#pragma once

#include "Vardelle/NoteList/VDLTablePreview.h"

#include <QByteArray>
#include <QSet>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace plat {
class OperationQueue;
class TextAttachment;
} // namespace plat
class KLPPreferenceObject;
class VDLNote;

// Drops the cached list picture of the note and posts VDLNoteThumbChanged
// with its zguid, on the caller's thread.
void note_thumb_changed(const QString& zguid);

// Makes missing or outdated list pictures ("thumb.png" in a note's folder)
// lazily: one background job per note and run, at most 24 waiting, one at a
// time. The job only reads; the picture is written on the main thread,
// atomically, so the cell never reads a half-written picture.
//
// Asking never creates a folder: a note without one has nothing to draw
// from yet, so it is simply not asked about.
class VDLNoteThumbs {
public:
    // What a job found: the PNG bytes of an image preview, or the content
    // of a table miniature, which is drawn on the main thread (fonts) with
    // the text colour of the note's theme.
    struct Preview {
        QByteArray png;
        std::optional<VDLTablePreviewData> table;
        std::shared_ptr<KLPPreferenceObject> preference; // the note's theme, for the table's text
        bool dark = false;

        static Preview image(QByteArray png) { return Preview{std::move(png), std::nullopt, nullptr, false}; }
    };
    // Builds a note's picture from its document file, off the main thread.
    using Builder = std::function<std::optional<Preview>(const QString& document_path, bool dark)>;

    static constexpr int kMaxQueued = 24;

    // The application's dark flag, read on the main thread when a job is
    // queued. The application installs its shared dark-mode object here;
    // without it the application's effective appearance decides.
    static std::function<bool()> dark_mode_hook;

    explicit VDLNoteThumbs(Builder builder);
    ~VDLNoteThumbs();

    // The instance the note list uses for the whole run: its jobs build
    // with build_preview. Created on first use, never destroyed.
    static VDLNoteThumbs& shared();

    // The picture of a note document: its first image attachment scaled
    // down, or else the content of its first table; none for a note with
    // neither, a first image without contents, or a file that cannot be
    // read. Any thread: it reads the file's bytes once (note files are
    // replaced whole, never written in place) and decodes them without a
    // document, so no document object is made off the main thread.
    static std::optional<Preview> build_preview(const QString& document_path, bool dark);
    // The PNG bytes a preview stands for; a table is drawn here. Main thread.
    static std::optional<QByteArray> preview_png(const Preview& preview);

    // Queues a job for the note unless it was tried this run, it has no
    // folder or document, or the queue is full (then a later render asks
    // again). Main thread.
    void request_preview(const VDLNote& note, bool force, bool dark);
    // The same with the application's current dark flag.
    void request_preview(const VDLNote& note, bool force);
    // Main thread: writes the picture unless a file exists (without force)
    // or an existing one is not outdated (with force).
    void write_preview(const std::optional<Preview>& preview, const QString& zguid, const QString& thumb_path,
                       bool force);

    // After a save of the note's document, on the main thread: rewrites its
    // picture from the saved file, or removes it when the note holds
    // neither image nor table, and announces the change. Fails (logged)
    // only when the new picture cannot be written; the old one then stays.
    static bool refresh_after_save(const QString& zguid, bool dark);
    // After an editor's save, on the main thread: the picture from what the
    // editor holds, without reading the file again: `source` an image
    // attachment (scaled down) or a table attachment (drawn with the note's
    // preference), or none to remove the picture. Announces the change;
    // false (logged) when the picture cannot be written or removed.
    static bool write_after_save(const QString& zguid, const std::shared_ptr<plat::TextAttachment>& source,
                                 const std::shared_ptr<KLPPreferenceObject>& preference, bool dark);

    bool attempted(const QString& zguid) const { return m_attempted.contains(zguid); }
    plat::OperationQueue& queue() { return *m_queue; }

    // Wider than 200 pixels, or exactly 200 by 124: made by an older version.
    static bool is_outdated_size(QSize pixels);
    // A file that cannot be read is not outdated.
    static bool is_outdated_thumb_file(const QString& path);
    // The image scaled so that its longer side is at most 200 pixels, as
    // PNG tagged 144 dots per inch; none when it cannot be decoded.
    static std::optional<QByteArray> image_preview_png(const QByteArray& image_bytes);

private:
    Builder m_builder;
    std::unique_ptr<plat::OperationQueue> m_queue;
    QSet<QString> m_attempted;
};

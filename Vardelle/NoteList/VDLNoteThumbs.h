#pragma once

#include <QByteArray>
#include <QSet>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace plat {
class OperationQueue;
}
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
    // A finished picture, PNG bytes.
    struct Preview {
        QByteArray png;
    };
    // Builds a note's picture from its document file, off the main thread.
    using Builder = std::function<std::optional<Preview>(const QString& document_path, bool dark)>;

    static constexpr int kMaxQueued = 24;

    explicit VDLNoteThumbs(Builder builder);
    ~VDLNoteThumbs();

    // Queues a job for the note unless it was tried this run, it has no
    // folder or document, or the queue is full (then a later render asks
    // again). Main thread.
    void request_preview(const VDLNote& note, bool force, bool dark = false);
    // Main thread: writes the picture unless a file exists (without force)
    // or an existing one is not outdated (with force).
    void write_preview(const std::optional<Preview>& preview, const QString& zguid, const QString& thumb_path,
                       bool force);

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

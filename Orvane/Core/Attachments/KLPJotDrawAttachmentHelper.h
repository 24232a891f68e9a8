#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Range.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

class KLPJotDrawTextAttachment;
class KLPTextViewProtocol;

// Moves drawings between the archive of their strokes, which the note keeps,
// and the working folder "JotDraw" in the private temporary folder, where a
// drawing editor reads and writes them. The archive comes from note content
// (a shared note, a sync), so it is read in memory with the note package's
// bounds, and an archive with any name reaching outside its folder is
// refused whole.
class KLPJotDrawAttachmentHelper {
public:
    // The bounds of a note package's files, for the same reasons.
    static constexpr qint64 max_entry_bytes = 256LL * 1024 * 1024;
    static constexpr qint64 max_total_bytes = 320LL * 1024 * 1024;
    static constexpr qsizetype max_entries = 10000;

    // The working folder; empty when there is no temporary folder.
    static QString util_jot_draw_folder();
    // Deletes and makes the working folder again; answers its path.
    static plat::Result<QString> util_create_jot_draw_folder();

    // The files of a stroke archive by relative path, read in memory.
    static plat::Result<QMap<QString, QByteArray>> util_read_strokes(const QByteArray& stroke_data);

    // Puts the drawing's strokes into a fresh working folder and asks the
    // text view's content controller to open its drawing editor on it. A
    // failure is presented and answered; the folder is left empty then.
    static plat::Result<QString> import_jot_draw(KLPJotDrawTextAttachment& attachment,
                                                 KLPTextViewProtocol& text_view);

    // Puts an edited drawing into the text: the image at `image_path` and the
    // strokes of `base_dir` become a new drawing attachment in place of
    // `attachment_range`, else `backup_range` (capped to the text), when the
    // text view allows the change. Failures are presented and answered.
    static plat::Result<void> export_jot_draw(const QString& image_path, const QString& base_dir,
                                              std::optional<plat::Range> attachment_range,
                                              plat::Range backup_range, KLPTextViewProtocol& text_view);
};

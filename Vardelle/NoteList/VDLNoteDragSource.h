#pragma once

#include "Platform/Dispatch/OperationQueue.h"
#include "Platform/Foundation/Error.h"
#include "Platform/UI/Dragging.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class TNDTableView;
class VDLNote;
class VDLNoteExportSource;
struct TNDEvent;

namespace plat {
class GraphicsContext;
class PasteboardItem;
struct Rect;
} // namespace plat

// What one dragged note's pasteboard item knows of its note. The export
// source is made on first use and kept, so a note's document opens at most
// once however many text forms a receiver asks for.
class VDLNoteDragInfo {
public:
    VDLNoteDragInfo(QString zguid, QString title, std::optional<QUrl> note_url);

    const QString zguid;
    const QString title;
    // The note's document file; none when it can't be named.
    const std::optional<QUrl> note_url;
    // None when there is no note_url.
    std::shared_ptr<VDLNoteExportSource> export_source();

private:
    bool m_export_made = false;
    std::shared_ptr<VDLNoteExportSource> m_export;
};

// The pasteboard writer of one dragged note: the guid at once; rich text,
// Markdown and plain text made from the document when a receiver asks; and,
// as the file a file manager receives, a copy of the note's document written
// when a receiver asks for it.
class VDLNoteDragItem {
public:
    // The text forms of a note, as a receiver reads them: the guid, RTF,
    // Markdown, plain text. Empty when the info has no text.
    static QByteArray property_list_for_type(VDLNoteDragInfo& info, const QString& type);
};

// Starts drags of notes out of the note list and writes the files they
// promise. Main thread, except the file copies, which run one at a time on
// write_queue.
class VDLNoteDragSource : public plat::DraggingSource,
                          public std::enable_shared_from_this<VDLNoteDragSource> {
public:
    VDLNoteDragSource();
    ~VDLNoteDragSource() override;

    bool dark_mode = false;
    // Called with the dragged notes before a drag starts (the list saves an
    // edited note there, so that the copied file is current).
    std::function<void(const QList<std::shared_ptr<VDLNote>>&)> will_begin;
    std::weak_ptr<TNDTableView> table_view;
    plat::OperationQueue write_queue;

    // Starts the drag; false without notes or when no drag could start.
    bool begin_drag(const QList<std::shared_ptr<VDLNote>>& notes, const std::shared_ptr<TNDTableView>& table,
                    const TNDEvent& event);
    // The pasteboard item of one note (made by begin_drag).
    std::shared_ptr<plat::PasteboardItem> make_item(const std::shared_ptr<VDLNoteDragInfo>& info);
    // Removes the files earlier drags left in the per-user temporary folder
    // (run at launch: receivers copy a dragged file when it is dropped).
    // Links in it are removed, never followed.
    static void clean_drag_folder();
    static std::shared_ptr<VDLNoteDragInfo> drag_info_for(const VDLNote& note);

    // The card the drag shows, 249 by 63 points, drawn on demand.
    struct DragImage {
        QString title;
        QString second_line;
        int count = 0;
        bool dark = false;
        void draw(plat::GraphicsContext& context) const;
    };
    static DragImage drag_image(const QList<std::shared_ptr<VDLNote>>& notes, bool dark);

    // The promised file's name: the title cleaned for a file name, "Note"
    // when nothing is left, then ".kelpin"; shortened so that the name fits
    // the file system's limit of 255 bytes.
    static QString promise_file_name(const VDLNoteDragInfo* info);
    // Copies the note's document to `destination` on write_queue; the
    // completion gets no error, the copy's error, or "no such file".
    void write_promise(const std::shared_ptr<VDLNoteDragInfo>& info, const QString& destination,
                       std::function<void(std::optional<plat::Error>)> completion);
    // Writes the promised file into a folder of its own in the user's
    // temporary folder and answers its path (empty on failure). Waits for
    // the copy.
    QString write_promised_file(const std::shared_ptr<VDLNoteDragInfo>& info);

    // --- plat::DraggingSource
    plat::DragOperations sourceOperationMaskForDraggingContext(bool within_application) override;
    void draggingSessionEnded(plat::Point, plat::DragOperations) override;
};

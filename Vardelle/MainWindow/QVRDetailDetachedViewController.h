#pragma once

#include "Vardelle/Editor/KLPMainViewController.h"
#include "Vardelle/MainWindow/QVRDetailViewController.h"

#include <QList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class VDLNote;

// The editor pane of a note shown in a window of its own: it edits and saves
// like the main window's pane, keeps the window above the others while the
// note is pinned, and saves what is pending when the window closes. The
// window and the note's main view controller are the document's
// (KLPDocument::makeWindowControllers); the pane is their delegate.
// Main thread only.
class QVRDetailDetachedViewController : public QVRDetailViewController,
                                        public KLPMainViewControllerPinnedProtocol {
public:
    QVRDetailDetachedViewController();
    ~QVRDetailDetachedViewController() override;
    QString class_name() const override { return QStringLiteral("QVRDetailDetachedViewController"); }

    std::shared_ptr<VDLNote> doc_note;

    // Binds the pane to the document shown in its own window, then
    // follows the note (doc_note), shows its pin and colour.
    void post_load_interface() override;
    void attach_document(const std::shared_ptr<KLPDocument>& document);

    // 1 or more floats the window above the others; 0 puts it back.
    void set_window_level(int pinned);
    void detached_noted_pinned(int state) override;
    void can_close_document() override;

    // Brings the main window to the front (a #tag clicked in a note
    // window selects its label there). Start-up installs it.
    static std::function<void()>& main_window_forward();

protected:
    void tag_click_will_select() override;
    // The window closes with the note.
    void note_was_deleted() override;

private:
    void window_will_close();
    std::optional<std::uint64_t> m_close_observer;
};

// Opens notes in windows of their own. A note whose window is open is
// brought forward; a note that the main window's editor pane shows stays
// there too, its pending edits saved before the window reads the file.
struct VDLDetachedDocument {
    static void open_notes(const QList<std::shared_ptr<VDLNote>>& notes);
    // The pane of the window that shows the note at `url`, opened or brought
    // forward; null when the note cannot be read ("note_open " is logged).
    static std::shared_ptr<QVRDetailDetachedViewController>
    open_note_window(const QUrl& url, const std::shared_ptr<VDLNote>& note);
    // The panes whose windows are open.
    static const std::vector<std::shared_ptr<QVRDetailDetachedViewController>>& open_panes();
};

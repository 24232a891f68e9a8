#pragma once

#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Store/ObjectMonitor.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPMainViewControllerProtocol.h"
#include "Vardelle/MainWindow/QVRMainPanes.h"
#include "Vardelle/Store/VDLSearchController.h"
#include "Vardelle/ViewKit/QVRViewController.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace plat {
class ObjectMonitor;
class OperationQueue;
class TextAttachment;
class TextField;
} // namespace plat

class KLPMainViewController;
class KLPPreferenceObject;
class VDLNote;
class VDLRollDetailViewController;

// Posted on the main thread by sync just before downloaded data replaces a
// note; object: the note's zguid as text. An editor with unsaved edits of
// that note saves them before the post returns.
inline const QString VDLCloudWillApplyRemoteNoteNotification =
    QStringLiteral("VDLCloudWillApplyRemoteNoteNotification");

// What a save hands on, read from the document at the moment it is saved.
struct VDLUpdateNoteInfo {
    std::optional<QString> zguid;
    std::optional<QString> title;
    std::optional<QString> sub_title;
    std::optional<QString> editor;
    std::optional<QString> doc_guid;
    std::optional<QString> doc_last_edit_guid;
    std::optional<QString> web_guid;
};

// Work that follows a successful save and lives in folders above this one.
// Start-up installs them; an empty hook is skipped. (Sync hears of every
// written note file through VDLDocumentDidWriteNotification, and of new
// notes through the store: it needs no hook here.)
struct QVRDetailSaveHooks {
    // Redraws the note's list picture from the saved file (zguid, dark).
    std::function<bool(const QString& zguid, bool dark)> refresh_thumbnail;
    // Draws the note's list picture from what the editor holds: its first
    // image attachment, or its table drawn with the note's preference and
    // appearance; without a source the picture is removed. The change is
    // announced; false when the picture could not be written or removed.
    std::function<bool(const QString& zguid, const std::shared_ptr<plat::TextAttachment>& source,
                       const std::shared_ptr<KLPPreferenceObject>& preference, bool dark)>
        write_thumbnail;
    // Draws the note's list picture when it is missing or of an older size
    // (zguid, dark); run 0.8 s after a pane opened the note.
    std::function<bool(const QString& zguid, bool dark)> refresh_thumbnail_if_needed;

    static QVRDetailSaveHooks& installed();
};

// The editor pane of one note: it opens the note's document, embeds the
// document's main view controller, follows the note record, answers the
// editor, and saves a second after the last change.
//
// Saving never lies: when the document cannot be written, the file keeps
// what it had, the document stays edited and nothing that describes the note
// (index, record, picture, sync) is updated. Only after the write succeeded
// do those follow, all taken from the document just saved.
//
// Saving never throws typing away: the first failure of a run brings an
// alert, and every failed attempt shows in a notice over the editor (the
// cause, how many attempts, the last one's time) until a save succeeds.
// Closing the note or quitting with text that cannot be written leaves it
// to VDLNoteRecovery: a copy in the profile's recovery folder, offered back
// at the next start, or, without room even for that, the document held in
// memory and given back when the note is opened again.
//
// A note open in the main window and in a window of its own has one
// document in each: every pane saves under its own editor_guidx, and a pane
// reloads its document when the record shows a newer file written by
// another editor (note_monitor_did_update).
//
// Main thread only, created and destroyed there.
class QVRDetailViewController : public QVRViewController,
                                public QVRDetailPaneProtocol,
                                public KLPDocumentOpenCloseProtocol,
                                public KLPContentViewControllerEditingProtocol,
                                public KLPBaseEditingDocumentControllerProtocol,
                                public KLPTagViewControllerProtocol,
                                public VDLSearchControllerProtocol,
                                public plat::ObjectObserver {
public:
    static constexpr double delay_to_update_note = 1.0;
    static constexpr int tag_retry_attempts = 6;
    static constexpr double tag_retry_seconds = 0.35;

    QVRDetailViewController();
    ~QVRDetailViewController() override;
    QString class_name() const override { return QStringLiteral("QVRDetailViewController"); }

    std::shared_ptr<QVRDetailViewController> shared_pane() {
        return std::static_pointer_cast<QVRDetailViewController>(shared_from_this());
    }

    // The panes alive now (main window and note windows), oldest first.
    static std::vector<std::shared_ptr<QVRDetailViewController>> live_panes();

    void post_load_interface() override;
    // Joins the live panes and listens for remote applies of its note; the
    // container runs it for the panes it makes (they get no
    // post_load_interface).
    void register_remote_apply();

    // MARK: Fields
    const std::shared_ptr<KLPDocument>& current_document() const { return m_current_document; }
    // Also follows the document's writes: whoever saves it (this pane, the
    // note window's close, the Save command), the index, record, picture and
    // sync learn of the text written.
    void setCurrent_document(std::shared_ptr<KLPDocument> document);
    const std::shared_ptr<plat::ObjectMonitor>& current_note_monitor() const {
        return m_current_note_monitor;
    }
    // Observes the note through a new monitor of the default store.
    void monitor_note(const std::shared_ptr<VDLNote>& note);
    std::shared_ptr<VDLNote> monitored_note() const;
    plat::OperationQueue& detail_queue() { return *m_detail_queue; }
    const QString& editor_guidx() const { return m_editor_guidx; }
    double editor_top_inset() const { return m_editor_top_inset; }
    std::weak_ptr<VDLRollDetailViewController> roll_dekegatex;

    // MARK: QVRDetailPaneProtocol
    std::optional<QString> shown_note_zguid() const override { return current_note_zguid(); }
    std::shared_ptr<KLPContentViewController> content_controller() const override;
    std::shared_ptr<KLPMacDocumentController> document_controller() const override;
    bool document_has_unsaved_changes() const override;
    void queue_note_update(bool delayed) override;
    void set_editor_top_inset(double inset) override;

    std::optional<QString> current_note_zguid() const;
    std::shared_ptr<KLPMainViewController> main_view_controller() const;

    // MARK: Opening and closing
    // The note's document, made when the note has none yet, opened with
    // this pane's view's window. Null with the error.
    std::shared_ptr<KLPDocument> open_note_document(const VDLNote& note, plat::Error* error);
    // A note whose document could not be opened: a damaged package moves,
    // unchanged, to the Recovered folder (never opened as empty, never
    // written over). Answers what the user is told, which is also kept as
    // the note's last open failure. Main thread.
    static QString note_open_failed(const VDLNote& note, const plat::Error& error);
    // What the last failed open of the note said; empty when its last open
    // succeeded or none failed this run.
    static QString last_open_failure(const QString& zguid);
    // Names an opened document after its note: its windows and exports show
    // the note's title, not the file name (the zguid). The title follows
    // later renames through the note monitor.
    static void name_document(KLPDocument& document, const VDLNote& note);
    std::shared_ptr<KLPMainViewController> embed_document(const std::shared_ptr<KLPDocument>& document);
    void apply_note_color(bool from_sync);
    void close_note_monitor();
    // Saves pending edits, lets the document go and removes the editor.
    void close_current_document();
    void can_close_document() override;

    // MARK: Start guard (VDLNoteShowGuard)
    // Run once the note's editor is in place, before it is first drawn:
    // marks the note as being shown until it settled. A note the last run
    // died showing is shown as text, with a notice saying why.
    void guard_note_showing();
    // The note settled, or the pane lets it go: its mark is cleared.
    void release_note_guard();
    // The notice of a note shown as text; null otherwise.
    const std::shared_ptr<plat::TextField>& text_mode_notice() const { return m_text_mode_notice; }
    static QString text_mode_notice_text();

    // MARK: Saving
    // The save itself: the write's error (its description names the cause,
    // as the file layer found it) when the document could not be written;
    // it then stays edited and nothing else is touched.
    plat::Result<void> update_note_op();
    // After a successful write of the document: picture, index, sync and
    // the record, all from the document as written.
    void document_written();
    VDLUpdateNoteInfo note_info() const;
    bool save_pending() const { return m_save_pending; }
    // Saves that failed since the last one that succeeded.
    int failed_saves() const { return m_failed_saves; }
    // The notice over the editor while the text is not saved; null or
    // hidden otherwise.
    const std::shared_ptr<plat::TextField>& save_notice() const { return m_save_notice; }
    // Quitting: each pane's unsaved text is saved or left to VDLNoteRecovery,
    // and every held document is tried once more. Answers how many notes are
    // still held: written nowhere, their text only in memory. The caller
    // tells the user about those (a quit the user asked for can still be
    // called off), so they bring no alert of their own here.
    static std::size_t settle_all_before_quit();
    // Writes the note's row of the full-text index from `info`.
    void save_search_entry(const VDLUpdateNoteInfo& info);
    // After a save: the note's list picture from the editor's own text, not
    // from the file just written. It is drawn again only when its source
    // changed (another first image, another table or appearance) or the
    // picture is missing.
    void refresh_thumbnail();

    // MARK: Store changes
    void object_did_update(plat::ObjectMonitor& monitor, const plat::ObjectPtr& object,
                           const QSet<QString>& changed_keys) override;
    void object_did_delete(plat::ObjectMonitor& monitor, const plat::ObjectPtr& object) override;
    void note_monitor_did_update(const VDLNote& note, const QSet<QString>& changed_keys);
    void cloud_will_apply_remote_note(const QString& zguid);
    // Whether the note was deleted for good (its record gone, or marked
    // deleted by Delete Permanently or Empty Trash): nothing may be written
    // for it any more.
    bool note_deleted_for_good() const;

    // MARK: Editor answers
    void content_controller_text_did_change() override;
    std::optional<QList<std::shared_ptr<KLPSuggestionObject>>>
    alternative_suggestion_objects(const QString& text) override;
    void content_tag_clicked(const QString& name) override;
    void tag_refresh_data() override;
    void doc_updated_preference_event(const std::shared_ptr<KLPPreferenceObject>&) override {}
    void doc_updated_preference_color_event(const std::shared_ptr<const KLPColorName>& color) override;
    // Every counted change schedules the save as typing does: a checkbox
    // click, a colour or an attachment's edit is written a second later,
    // not only when the note closes.
    void doc_counted_change_event() override;
    void doc_save_pending_edits() override;
    bool select_tag_label(const QString& name);
    void retry_tag_selection(const QString& name, int attempts);

    // MARK: Search
    void search_cleared() override;
    void search_results(const std::shared_ptr<VDLSearchInfo>& info) override;

    // MARK: A freshly opened note (run by the container)
    void prepare_opened_note();
    void select_new_note_title();
    static std::optional<plat::Range> first_line_title_range(const plat::AttributedString& text);
    // Run 0.0, 0.3 and 0.8 s after a new note's title was selected: when the
    // editor has put the caret back to the start or the end of the same,
    // unchanged text meanwhile, the title is selected again.
    void reapply_title_selection(const std::optional<QString>& zguid,
                                 const std::shared_ptr<KLPTextViewProtocol>& text_view, const QString& text,
                                 plat::Range range);

protected:
    // Brings the main window forward before a tag is selected (note windows).
    virtual void tag_click_will_select() {}
    // The note was deleted for good, by whatever road (the list, the
    // sidebar, sync, the purge): the store's report reaches every pane that
    // shows it here. Unsaved edits are dropped and the document let go at
    // once, so that no key reaches the note and nothing is written back;
    // the main window's pane then leaves its column and the selection.
    virtual void note_was_deleted();
    // Drops the unsaved edits and lets the document go.
    void let_go_of_deleted_note();
    void remember_selection();

private:
    void show_save_failure(const plat::Error& error);
    void hide_save_notice();
    // The text of a document that is about to close and could not be
    // written goes to VDLNoteRecovery; the user is told where it went.
    void keep_unsaved_text(const QString& reason, bool quitting = false);
    // A document of this note held in memory since an earlier close: its
    // text goes to `document`, which then has unsaved changes.
    static void take_held_text(const std::shared_ptr<KLPDocument>& document);

    std::shared_ptr<KLPDocument> m_current_document;
    std::shared_ptr<plat::ObjectMonitor> m_current_note_monitor;
    std::unique_ptr<plat::OperationQueue> m_detail_queue;
    QString m_editor_guidx;
    double m_editor_top_inset = 0;
    std::shared_ptr<KLPMainViewController> m_embedded;
    std::optional<std::uint64_t> m_remote_apply_observer;
    std::optional<std::uint64_t> m_write_observer;
    bool m_save_pending = false;
    std::optional<QString> m_guarded_zguid;
    std::shared_ptr<plat::TextField> m_text_mode_notice;
    int m_failed_saves = 0;
    QString m_last_save_error;
    std::shared_ptr<plat::TextField> m_save_notice;
    // The source of the picture last drawn: an image, or a table's key.
    std::weak_ptr<plat::TextAttachment> m_last_image_attachment;
    std::optional<QString> m_last_table_thumb_key;
};

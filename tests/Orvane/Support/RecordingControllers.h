#pragma once

#include <functional>

#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPLockDocumentControllerProtocol.h"
#include "Orvane/Core/TextView/KLPWindowlessContentController.h"

#include <QStringList>

// Test doubles of the application's controllers. Each records the calls the
// framework makes, as "name(arguments)" texts in call order, and keeps the
// state the framework relies on reading back.

// A content controller without a window that records what it is told and can
// be given a text view, a dark appearance and a new-line answer.
class RecordingContentController : public KLPWindowlessContentController {
public:
    QStringList calls;

    // The application's appearance; content_force_dark_mode overrides it
    // until content_unforce_dark_mode.
    bool app_dark_mode = false;
    bool will_insert_newline = true;

    void setText_view(const std::shared_ptr<KLPTextViewProtocol>& view) { m_text_view = view; }

    std::shared_ptr<KLPTagObject> suggestion_tag;
    plat::Range suggestion_range{0, 0};

    bool content_dark_mode() const override;
    void content_force_dark_mode(bool dark) override;
    void content_unforce_dark_mode() override;
    bool content_is_forced_dark_mode() const override;
    void updated_doc_color_preference() override;
    void updated_doc_theme_preference() override;
    void refresh_content_controller() override;

    void content_document_stats(plat::UserInterfaceItem* sender) override;
    void content_attach_panel_file(plat::UserInterfaceItem* sender) override;
    void content_link(plat::UserInterfaceItem* sender) override;
    void content_jot_draw(plat::UserInterfaceItem* sender, std::optional<plat::Range> attachment_range,
                          const QString& base_dir) override;
    void content_select_object(const std::shared_ptr<KLPObject>& object) override;

    bool controller_will_insert_newline(plat::UserInterfaceItem* sender) override;
    void controller_did_insert_newline(plat::UserInterfaceItem* sender) override;

    std::shared_ptr<KLPTextViewProtocol> text_view() const override { return m_text_view.lock(); }
    void update_suggestion_window(const std::shared_ptr<KLPTagObject>& tag, plat::Range tag_range) override;
    void hide_suggestion_window() override;
    void show_note_attachment(const std::shared_ptr<plat::TextAttachment>& attachment,
                              plat::Rect frame) override;

private:
    std::weak_ptr<KLPTextViewProtocol> m_text_view;
    std::optional<bool> m_forced_dark_mode;
};

// A document controller that keeps its tags and headings in text order the
// way the application's does, answers alerts with a chosen response, and
// records every call.
class RecordingDocumentController : public KLPDocumentControllerProtocol {
public:
    RecordingDocumentController();
    ~RecordingDocumentController() override;

    mutable QStringList calls;
    // What doc_present_alert_modal answers.
    int alert_response = KLPAlertContinueResponse;
    // Runs while a modal alert is up (what the event loop may do meanwhile).
    std::function<void()> during_alert;
    // How many times document_update_last_edit ran.
    int last_edit_count = 0;

    std::shared_ptr<plat::TextStorage> text_storage;
    std::shared_ptr<KLPTextViewProtocol> text_view;
    std::shared_ptr<KLPPreferenceObject> preference;
    std::shared_ptr<KLPInfoObject> info;
    std::shared_ptr<KLPOutlineObject> root;
    KLPTagObjectList tags;

    // KLPBaseDocumentInfoProtocol
    QString doc_name() const override;
    std::shared_ptr<KLPTextViewProtocol> doc_text_view() const override;
    std::shared_ptr<plat::TextStorage> doc_text_storage() const override;
    QString doc_publish_web_name() const override;
    void doc_save_publish_web_name(const QString& name) override;
    void doc_preference_color(plat::UserInterfaceItem* sender) override;
    std::optional<plat::Color> document_color_preference() const override;
    void doc_preference_theme(plat::UserInterfaceItem* sender) override;
    std::shared_ptr<KLPThemeObjectProtocol> document_theme_preference() const override;
    bool doc_has_exportable_attachments() const override;
    QList<std::shared_ptr<plat::TextAttachment>> doc_exportable_attachments() const override;
    void doc_present_error(const plat::Error& error) override;
    void doc_present_error_string(const QString& message) override;
    std::shared_ptr<plat::Responder> doc_presenting_ui_controller() const override;

    // KLPBaseDocumentControllerProtocol, called by the framework
    std::shared_ptr<plat::Document> document() const override;
    KLPTagObjectList doc_unique_tags() override;
    void doc_added_tag(const std::shared_ptr<KLPTagObject>& tag, plat::Range range) override;
    void doc_updated_tag(const std::shared_ptr<KLPTagObject>& tag, plat::Range range) override;
    void doc_removed_tag(const std::shared_ptr<KLPTagObject>& tag) override;
    void doc_cleared_tags() override;
    std::shared_ptr<KLPTagObject> doc_find_tag(const QString& uuid) const override;
    void doc_added_heading(const std::shared_ptr<KLPOutlineObject>& heading, plat::Range range) override;
    void doc_updated_heading(const std::shared_ptr<KLPOutlineObject>& heading, plat::Range range) override;
    void doc_removed_headings(const QList<std::shared_ptr<KLPOutlineObject>>& headings) override;
    void doc_cleared_headings() override;
    void document_update_last_edit() override;

    // KLPBaseDocumentControllerProtocol, the application's own: recorded only
    void doc_close() override;
    std::shared_ptr<plat::FileWrapper> doc_wrapper() const override;
    void doc_restore_document() override;
    void doc_invalidate_document() override;
    bool doc_compare_with_document_at_url(const QUrl& url, const QString& typeName,
                                          plat::Error* error) override;
    void doc_load_main_controller(const std::shared_ptr<KLPMainViewControllerProtocol>& controller) override;
    void
    doc_assign_main_controller(const std::shared_ptr<KLPMainViewControllerProtocol>& controller) override;
    std::shared_ptr<KLPMainViewControllerProtocol> doc_main_view_controller() const override;
    std::shared_ptr<plat::FileWrapper> doc_fileWrapperOfType(const QString& typeName,
                                                             plat::Error* error) override;
    bool doc_readFromFileWrapper(const std::shared_ptr<plat::FileWrapper>& wrapper, const QString& typeName,
                                 plat::Error* error) override;
    void doc_reload_data() override;
    void
    doc_create_configuration(const std::shared_ptr<KLPContentViewControllerProtocol>& controller) override;
    std::shared_ptr<KLPExportDocumentController> export_controller() const override;
    std::shared_ptr<KLPImportDocumentController> import_controller() const override;
    void doc_updated_content() override;
    void doc_assign_text_storage(const std::shared_ptr<plat::TextStorage>& storage) override;
    void doc_text_scroll_visible_text_range(plat::Range range) override;
    void doc_load_external_content(const std::shared_ptr<plat::MutableAttributedString>& content) override;
    void doc_updated_tags() override;
    KLPTagObjectList doc_tags() const override;
    void doc_assign_tags(const KLPTagObjectList& tags) override;
    void doc_removed_tags(const KLPTagObjectList& tags) override;
    KLPTagObjectList doc_tags_for_name(const QString& name) const override;
    void doc_fill_line_for_tag(const std::shared_ptr<KLPTagObject>& tag) override;
    void doc_batch_rename_tag(const std::shared_ptr<KLPTagObject>& tag) override;
    void doc_batch_remove_tag(const std::shared_ptr<KLPTagObject>& tag) override;
    void doc_updated_outline() override;
    std::shared_ptr<KLPOutlineObject> doc_root_outline_obj() const override;
    void doc_assign_root_outline_obj(const std::shared_ptr<KLPOutlineObject>& root) override;
    std::shared_ptr<KLPOutlineObject> doc_find_heading(const QString& uuid) const override;
    void doc_updated_preference() override;
    std::optional<plat::Date> document_last_edit() const override;
    std::shared_ptr<KLPPreferenceObject> doc_preference() const override;
    void doc_assign_preference(const std::shared_ptr<KLPPreferenceObject>& preference) override;
    void doc_updated_info() override;
    std::shared_ptr<KLPInfoObject> doc_info() const override;
    void doc_assign_info(const std::shared_ptr<KLPInfoObject>& info) override;
    void doc_selected_object(const std::shared_ptr<KLPObject>& object) override;
    void rebuild_datasets(const std::shared_ptr<plat::TextStorage>& storage) override;

    // KLPMacDocumentControllerProtocol
    int doc_present_alert_modal(const std::shared_ptr<plat::Alert>& alert) override;
    // What doc_main_window answers (held weakly, as the note's window is
    // the application's).
    std::weak_ptr<plat::Window> main_window;
    std::shared_ptr<plat::Window> doc_main_window() const override;
    void doc_outline_toggle(plat::UserInterfaceItem* sender) override;
    void post_interface_initialize(const std::shared_ptr<plat::Responder>& window_controller) override;
    void doc_present_alert(const std::shared_ptr<plat::Alert>& alert,
                           std::function<void(int)> block) override;
    void doc_did_move_object(const std::shared_ptr<KLPOutlineObject>& object,
                             const std::shared_ptr<KLPOutlineObject>& after) override;

private:
    void record(const QString& call) const;
    // Where an object found at `range` goes among objects in text order.
    template <class List> static qsizetype text_order_index(const List& list, plat::Range range);

    QString m_publish_web_name;
};

class RecordingLockController : public KLPLockDocumentControllerProtocol {
public:
    QStringList calls;
    bool locked = false;

    void doc_lock(plat::UserInterfaceItem* sender) override;
    void doc_unlock(plat::UserInterfaceItem* sender) override;
    bool doc_is_locked() const override { return locked; }
    void
    post_lock_interface_initialize(const std::shared_ptr<KLPMainViewControllerProtocol>& controller) override;
};

#pragma once

#include <functional>

#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPLockDocumentControllerProtocol.h"
#include "Orvane/Core/TextView/KLPWindowlessContentController.h"

#include <QStringList>

// Test doubles of the application's controllers. Each records the calls the
// framework makes, as "name(arguments)" texts in call order, and keeps the
// state the framework relies on reading back.

// A content controller without a window that also serves the views and the
// popovers: it can be given a text view and records the popovers it is asked
// for.
class RecordingContentController : public KLPWindowlessContentController,
                                   public KLPContentViewsProtocol,
                                   public KLPContentPopoversProtocol {
public:
    QStringList calls;

    void setText_view(const std::shared_ptr<KLPTextViewProtocol>& view) { m_text_view = view; }

    std::shared_ptr<KLPTagObject> suggestion_tag;
    plat::Range suggestion_range{0, 0};

    std::shared_ptr<KLPTextViewProtocol> text_view() const override { return m_text_view.lock(); }
    int text_container_y_inset() const override { return 0; }
    int text_container_x_min_inset() const override { return 0; }
    void assign_content_controller(const plat::AttributedString& text) override;
    std::shared_ptr<KLPBaseTextAttachmentProtocol> double_clicked_attachment() const override {
        return m_double_clicked_attachment;
    }
    void
    setDouble_clicked_attachment(const std::shared_ptr<KLPBaseTextAttachmentProtocol>& attachment) override {
        m_double_clicked_attachment = attachment;
    }

    void update_suggestion_window(const std::shared_ptr<KLPTagObject>& tag, plat::Range tag_range) override;
    void hide_suggestion_window() override;
    void show_note_attachment(const std::shared_ptr<plat::TextAttachment>& attachment,
                              plat::Rect frame) override;

private:
    std::weak_ptr<KLPTextViewProtocol> m_text_view;
    std::shared_ptr<KLPBaseTextAttachmentProtocol> m_double_clicked_attachment;
};

// A document controller that keeps its tags and headings in text order the
// way the application's does, answers alerts with a chosen response, and
// records every call. It serves the framework's roles only, none of the
// application's own.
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

    // KLPBaseDocumentControllerProtocol: edit reports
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

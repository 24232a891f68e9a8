#pragma once

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Range.h"
#include "Platform/Text/Color.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace plat {
class Alert;
class Document;
class Responder;
class TextAttachment;
class TextStorage;
class UserInterfaceItem;
class Window;
} // namespace plat

class KLPColorName;
class KLPContentViewControllerProtocol;
class KLPExportDocumentController;
class KLPImportDocumentController;
class KLPInfoObject;
class KLPMainViewControllerProtocol;
class KLPObject;
class KLPOutlineObject;
class KLPPreferenceObject;
class KLPTagObject;
class KLPTextViewProtocol;
class KLPThemeObjectProtocol;

using KLPTagObjectList = QList<std::shared_ptr<KLPTagObject>>;

// The response of an alert's "Continue" button: the only one on which the
// framework goes on with a confirmed deletion.
inline constexpr int KLPAlertContinueResponse = -1002;

// The document controller's roles follow. Callers take the role they use.

// What the export and import controllers, the text view and the tag
// suggestions ask of a document.
class KLPBaseDocumentInfoProtocol {
public:
    virtual ~KLPBaseDocumentInfoProtocol() = default;
    // The export's default title.
    virtual QString doc_name() const = 0;
    virtual std::shared_ptr<KLPTextViewProtocol> doc_text_view() const = 0;
    virtual std::shared_ptr<plat::TextStorage> doc_text_storage() const = 0;
    // Empty when the note is not published.
    virtual QString doc_publish_web_name() const = 0;
    // Empty after the published page was deleted.
    virtual void doc_save_publish_web_name(const QString& name) = 0;
    virtual void doc_preference_color(plat::UserInterfaceItem* sender) = 0;
    // The note's colour: links, tags, PDF hyperlinks.
    virtual std::optional<plat::Color> document_color_preference() const = 0;
    virtual void doc_preference_theme(plat::UserInterfaceItem* sender) = 0;
    virtual std::shared_ptr<KLPThemeObjectProtocol> document_theme_preference() const = 0;
    virtual bool doc_has_exportable_attachments() const = 0;
    virtual QList<std::shared_ptr<plat::TextAttachment>> doc_exportable_attachments() const = 0;
    virtual void doc_present_error(const plat::Error& error) = 0;
    virtual void doc_present_error_string(const QString& message) = 0;
    // What save and open panels are shown for.
    virtual std::shared_ptr<plat::Responder> doc_presenting_ui_controller() const = 0;
};

// The roles below are the application's own; the framework calls none of
// them. Its document controller serves them beside the framework's roles, and
// the application reaches them from a proxy with klp_role.

// The editor that shows the note, and the controllers made for it.
class KLPDocumentEditorProtocol {
public:
    virtual ~KLPDocumentEditorProtocol() = default;
    virtual void
    doc_load_main_controller(const std::shared_ptr<KLPMainViewControllerProtocol>& controller) = 0;
    virtual void
    doc_assign_main_controller(const std::shared_ptr<KLPMainViewControllerProtocol>& controller) = 0;
    virtual std::shared_ptr<KLPMainViewControllerProtocol> doc_main_view_controller() const = 0;
    virtual void
    doc_create_configuration(const std::shared_ptr<KLPContentViewControllerProtocol>& controller) = 0;
    virtual std::shared_ptr<KLPExportDocumentController> export_controller() const = 0;
    virtual std::shared_ptr<KLPImportDocumentController> import_controller() const = 0;
    virtual void doc_assign_text_storage(const std::shared_ptr<plat::TextStorage>& storage) = 0;
    virtual void doc_text_scroll_visible_text_range(plat::Range range) = 0;
    virtual void doc_selected_object(const std::shared_ptr<KLPObject>& object) = 0;
};

// The note's outline as the package stores it.
class KLPDocumentOutlineProtocol {
public:
    virtual ~KLPDocumentOutlineProtocol() = default;
    virtual void doc_updated_outline() = 0;
    virtual std::shared_ptr<KLPOutlineObject> doc_root_outline_obj() const = 0;
    virtual void doc_assign_root_outline_obj(const std::shared_ptr<KLPOutlineObject>& root) = 0;
    virtual std::shared_ptr<KLPOutlineObject> doc_find_heading(const QString& uuid) const = 0;
};

// The other pieces of the package: content, preference and information. The
// doc_updated_ operations (with doc_updated_outline, and the tags' mark that
// only the application's controller has) are the dirty marks of the pieces.
class KLPDocumentPiecesProtocol {
public:
    virtual ~KLPDocumentPiecesProtocol() = default;
    virtual void doc_updated_content() = 0;
    virtual void doc_updated_preference() = 0;
    virtual std::optional<plat::Date> document_last_edit() const = 0;
    virtual std::shared_ptr<KLPPreferenceObject> doc_preference() const = 0;
    virtual void doc_assign_preference(const std::shared_ptr<KLPPreferenceObject>& preference) = 0;
    virtual void doc_updated_info() = 0;
    virtual std::shared_ptr<KLPInfoObject> doc_info() const = 0;
    virtual void doc_assign_info(const std::shared_ptr<KLPInfoObject>& info) = 0;
    // Rebuilds the outline and the tags from the heading and tag attributes.
    virtual void rebuild_datasets(const std::shared_ptr<plat::TextStorage>& storage) = 0;
};

// What the framework calls on the document controller that a content
// controller's proxy leads to: the document's information, and what the
// framework reports while the text is edited, with the lookups it makes
// meanwhile.
class KLPBaseDocumentControllerProtocol : public KLPBaseDocumentInfoProtocol {
public:
    virtual std::shared_ptr<plat::Document> document() const = 0;
    // One tag object per name (compared in lower case), the first of each
    // name, its count the number of tags of that name; sorted by name.
    virtual KLPTagObjectList doc_unique_tags() = 0;
    virtual void doc_added_tag(const std::shared_ptr<KLPTagObject>& tag, plat::Range range) = 0;
    // A tag not in the list is added as by doc_added_tag.
    virtual void doc_updated_tag(const std::shared_ptr<KLPTagObject>& tag, plat::Range range) = 0;
    virtual void doc_removed_tag(const std::shared_ptr<KLPTagObject>& tag) = 0;
    virtual void doc_cleared_tags() = 0;
    virtual std::shared_ptr<KLPTagObject> doc_find_tag(const QString& uuid) const = 0;
    virtual void doc_added_heading(const std::shared_ptr<KLPOutlineObject>& heading, plat::Range range) = 0;
    virtual void doc_updated_heading(const std::shared_ptr<KLPOutlineObject>& heading, plat::Range range) = 0;
    virtual void doc_removed_headings(const QList<std::shared_ptr<KLPOutlineObject>>& headings) = 0;
    virtual void doc_cleared_headings() = 0;
    // After every processed edit: stamp the preference with the date and a
    // new last-edit id.
    virtual void document_update_last_edit() = 0;
};

// The document controller of a note shown in a window.
class KLPMacDocumentControllerProtocol {
public:
    virtual ~KLPMacDocumentControllerProtocol() = default;
    // Shows the alert as a sheet of the main window; answers the response of
    // the button pressed (KLPAlertContinueResponse for "Continue").
    virtual int doc_present_alert_modal(const std::shared_ptr<plat::Alert>& alert) = 0;
    // The parent window of the framework's popovers; nullptr without one.
    virtual std::shared_ptr<plat::Window> doc_main_window() const = 0;
    virtual void doc_outline_toggle(plat::UserInterfaceItem* sender) = 0;
    virtual void post_interface_initialize(const std::shared_ptr<plat::Responder>& window_controller) = 0;
    virtual void doc_present_alert(const std::shared_ptr<plat::Alert>& alert,
                                   std::function<void(int response)> block) = 0;
    virtual void doc_did_move_object(const std::shared_ptr<KLPOutlineObject>& object,
                                     const std::shared_ptr<KLPOutlineObject>& after) = 0;
};

// The document controller as the framework reaches it through a
// content controller's proxy: both protocols at once. Creating one from a
// document is the implementer's constructor.
class KLPDocumentControllerProtocol : public KLPBaseDocumentControllerProtocol,
                                      public KLPMacDocumentControllerProtocol {};

// Told by the document controller about preference changes and about every
// change it counts on the document; not called by the framework.
class KLPBaseEditingDocumentControllerProtocol {
public:
    virtual ~KLPBaseEditingDocumentControllerProtocol() = default;
    virtual void doc_updated_preference_event(const std::shared_ptr<KLPPreferenceObject>& preference) = 0;
    virtual void doc_updated_preference_color_event(const std::shared_ptr<const KLPColorName>& color) = 0;
    // A piece of the note changed and the document now has unsaved changes,
    // whichever road changed it (typing, a checkbox, a colour, an
    // attachment): the editor that shows the note saves it from here.
    virtual void doc_counted_change_event() {}
    // Saves at once what the editor has not saved yet (before the note's
    // file is locked).
    virtual void doc_save_pending_edits() {}
};

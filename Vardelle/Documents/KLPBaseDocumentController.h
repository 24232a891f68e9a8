#pragma once

#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Range.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Text/Color.h"
#include "Platform/UI/Responder.h"
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace plat {
class FileWrapper;
class MutableAttributedString;
} // namespace plat

class KLPImageTextAttachment;
class KLPOrvaneEngineConfiguration;
class KLPOutlineViewControllerProtocol;
class KLPTagViewControllerProtocol;

// The model of one open note: its text storage, heading outline, tags,
// preference and information records; the reading and writing of its
// package (KLPNotePackage.h); the lists of tags and headings the text engine
// reports while it formats the text; and the dirty marks that count changes
// on the owning document.
//
// Reading is all or nothing: the package's files are decoded first and only
// when every present file decoded and the version may be opened do they
// replace the controller's objects. After a failed read the controller
// refuses to write until a read succeeds, so that no save can put less than
// the note file held in its place.
//
// Without an editor (no main view controller) every message to the editor,
// the outline view or the tag view has no effect; the lists stay right.
// Main thread only, except the dirty marks, which may be called from any
// thread and do their work on the main thread. Held by std::shared_ptr: the
// marks reach the controller weakly and do nothing once it is gone.
//
// A responder, so that it ends a note's responder chain. The window-level
// operations are the Mac subclass's (KLPMacDocumentController), which every
// KLPDocument owns.
class KLPBaseDocumentController : public plat::Responder,
                                  public KLPDocumentControllerProtocol,
                                  public KLPDocumentEditorProtocol,
                                  public KLPDocumentOutlineProtocol,
                                  public KLPDocumentPiecesProtocol {
public:
    ~KLPBaseDocumentController() override;
    QString class_name() const override { return QStringLiteral("KLPBaseDocumentController"); }

    std::shared_ptr<plat::Document> document() const override { return m_document.lock(); }
    // The folder wrapper kept between writes; none before the first write.
    std::shared_ptr<plat::FileWrapper> doc_wrapper() const { return m_doc_wrapper; }
    // The document's file name without its extension (the zguid); empty
    // without a file.
    QString doc_name() const override;
    QString doc_publish_web_name() const override;
    // Stores the published page's name and marks the info changed.
    void doc_save_publish_web_name(const QString& name) override;
    // Made with the controller through the installed hooks
    // (KLPDocumentInterfaceHooks); none while their area installs none.
    std::shared_ptr<KLPExportDocumentController> export_controller() const override {
        return m_export_controller.controller;
    }
    std::shared_ptr<KLPImportDocumentController> import_controller() const override {
        return m_import_controller.controller;
    }
    // The import, export (and, in the subclass, lock) controllers that stand
    // between the editor and this controller in the responder chain.
    std::shared_ptr<plat::Responder> import_responder() const { return m_import_controller.responder; }
    std::shared_ptr<plat::Responder> export_responder() const { return m_export_controller.responder; }

    // MARK: Package

    // The package of the current objects: a zip file wrapper for the zipped
    // type, the folder wrapper for any other. None, with the error, when a
    // file can't be made or the controller refuses to write.
    std::shared_ptr<plat::FileWrapper> doc_fileWrapperOfType(const QString& typeName, plat::Error* error);
    // Zips the regular files at the top of a folder wrapper (stored, no
    // password) in memory, touching no file, and answers a wrapper holding
    // the zip's bytes. `doc_name` only names the answered wrapper.
    static std::shared_ptr<plat::FileWrapper> zip_fw(const std::shared_ptr<plat::FileWrapper>& wrapper,
                                                     const QString& doc_name, plat::Error* error);
    // Reads a package (a wrapper of the zip's bytes for the zipped type, a
    // folder wrapper otherwise) into the controller; see the class comment.
    // A file the package lacks leaves the controller's object as it was,
    // except the text: a package without "content.plist" is refused as
    // damaged ("Cannot read content.plist", see is_damaged_package_error).
    bool doc_readFromFileWrapper(const std::shared_ptr<plat::FileWrapper>& wrapper, const QString& typeName,
                                 plat::Error* error);
    // Whether the preference's version may be opened by this application;
    // when not, the error (code 4) is also presented application-wide.
    bool check_versioning(plat::Error* error);
    // True after a failed read, until a read succeeds.
    bool doc_refuses_writes() const { return m_refuses_writes; }
    // Whether a read failed because the package itself is damaged (not a
    // zip, a part that can't be decoded, no text), as opposed to a file
    // that couldn't be read or a note of a newer version.
    static bool is_damaged_package_error(const plat::Error& error);
    // Whether the file at the URL holds this very note; never, here.
    bool doc_compare_with_document_at_url(const QUrl& url, const QString& typeName, plat::Error* error);

    // MARK: Editor binding

    // Stores the main view controller (held weakly) and reloads the editor.
    void doc_load_main_controller(const std::shared_ptr<KLPMainViewControllerProtocol>& controller) override;
    void
    doc_assign_main_controller(const std::shared_ptr<KLPMainViewControllerProtocol>& controller) override;
    std::shared_ptr<KLPMainViewControllerProtocol> doc_main_view_controller() const override;
    void setDoc_editing_delegatex(const std::weak_ptr<KLPBaseEditingDocumentControllerProtocol>& delegate);
    std::shared_ptr<KLPBaseEditingDocumentControllerProtocol> doc_editing_delegatex() const {
        return m_doc_editing_delegatex.lock();
    }
    std::shared_ptr<KLPTextViewProtocol> doc_text_view() const override;
    // A new engine configuration in the preference's theme, shared with the
    // content controller and styling its text view. Without a content
    // controller it has no text view: off-screen work styles with it.
    void
    doc_create_configuration(const std::shared_ptr<KLPContentViewControllerProtocol>& controller) override;
    std::shared_ptr<KLPOrvaneEngineConfiguration> orvane_configuration() const {
        return m_orvane_configuration;
    }
    // A new configuration for the editor, the outline and tag views
    // refreshed, the text given to the editor; then the editor's text
    // storage becomes this controller's.
    void doc_reload_data();
    void doc_load_external_content(const std::shared_ptr<plat::MutableAttributedString>& content);
    // doc_reload_data keeping the editor's selection.
    void doc_restore_document();
    // Marks content, tags and preference changed.
    void doc_invalidate_document();
    void doc_close() {}
    // Scrolling the editor to a heading selects it in the outline view.
    void doc_text_scroll_visible_text_range(plat::Range range) override;
    // The editor's content controller, which presents panels.
    std::shared_ptr<plat::Responder> doc_presenting_ui_controller() const override;
    // The editor selects the object's text.
    void doc_selected_object(const std::shared_ptr<KLPObject>& object) override;
    // Errors are shown by the Mac subclass; here they go nowhere.
    void doc_present_error(const plat::Error& error) override { (void)error; }
    void doc_present_error_string(const QString& message) override { (void)message; }

    // MARK: Attachments of the text (none without a text)

    bool doc_has_exportable_attachments() const override;
    QList<std::shared_ptr<plat::TextAttachment>> doc_exportable_attachments() const override;
    QList<std::shared_ptr<KLPImageTextAttachment>> doc_image_attachments() const;

    // MARK: Text, outline, tags and records

    // The assign operations take a copy; a null record, root or storage
    // argument leaves the current one.
    std::shared_ptr<plat::TextStorage> doc_text_storage() const override { return m_doc_text_storage; }
    void doc_assign_text_storage(const std::shared_ptr<plat::TextStorage>& storage) override;
    std::shared_ptr<KLPOutlineObject> doc_root_outline_obj() const override { return m_root_obj; }
    void doc_assign_root_outline_obj(const std::shared_ptr<KLPOutlineObject>& root) override;
    KLPTagObjectList doc_tags() const { return m_tags; }
    void doc_assign_tags(const KLPTagObjectList& tags);
    std::shared_ptr<KLPPreferenceObject> doc_preference() const override { return m_pref_obj; }
    void doc_assign_preference(const std::shared_ptr<KLPPreferenceObject>& preference) override;
    std::shared_ptr<KLPInfoObject> doc_info() const override { return m_info_obj; }
    void doc_assign_info(const std::shared_ptr<KLPInfoObject>& info) override;

    // MARK: Tags

    // One tag per name compared in lower case, the first of each name with
    // the number of tags of that name as its count (every other tag gets
    // count 1), sorted by name; kept until the tags change.
    KLPTagObjectList doc_unique_tags() override;
    void doc_refresh_tag_data();
    // Inserts the tag before the next listed tag found in the text after
    // `range`; at the end when there is none.
    void doc_added_tag(const std::shared_ptr<KLPTagObject>& tag, plat::Range range) override;
    // Replaces the listed tag of the same identity when its name changed;
    // a tag not listed is added.
    void doc_updated_tag(const std::shared_ptr<KLPTagObject>& tag, plat::Range range) override;
    void doc_removed_tag(const std::shared_ptr<KLPTagObject>& tag) override;
    void doc_removed_tags(const KLPTagObjectList& tags);
    void doc_cleared_tags() override;
    KLPTagObjectList doc_tags_for_name(const QString& name) const;
    std::shared_ptr<KLPTagObject> doc_find_tag(const QString& uuid) const override;

    // The tag operations over the editor's text view, which does nothing
    // without an editor. The engine reports the tags it changes back through
    // the tag operations above.
    void doc_fill_line_for_tag(const std::shared_ptr<KLPTagObject>& tag);
    void doc_batch_remove_tag(const std::shared_ptr<KLPTagObject>& tag);
    // Asks the user for the new name: the Mac subclass; nothing here.
    virtual void doc_batch_rename_tag(const std::shared_ptr<KLPTagObject>& tag) { (void)tag; }
    // The same over the bare text storage, with no editor: every occurrence
    // (by name, ignoring case) removed, or renamed to `name` ("#" included)
    // in the note's colour and this controller's configuration
    // (doc_create_configuration first). Nothing is reported or marked: the
    // caller rebuilds the lists (rebuild_datasets) and saves.
    void doc_batch_remove_tag_without_interface(const std::shared_ptr<KLPTagObject>& tag);
    void doc_batch_rename_tag_without_interface(const std::shared_ptr<KLPTagObject>& tag,
                                                const QString& name);

    // MARK: Outline

    // Rebuilds the outline and the tags from the "custom_heading" and
    // "custom_tag" attributes of the text, runs of one identity joined.
    void rebuild_datasets(const std::shared_ptr<plat::TextStorage>& storage) override;
    void doc_added_heading(const std::shared_ptr<KLPOutlineObject>& heading, plat::Range range) override;
    // Replaces the child of the same identity, even with the same name; a
    // heading not listed is added.
    void doc_updated_heading(const std::shared_ptr<KLPOutlineObject>& heading, plat::Range range) override;
    void doc_removed_headings(const QList<std::shared_ptr<KLPOutlineObject>>& headings) override;
    void doc_cleared_headings() override;
    std::shared_ptr<KLPOutlineObject> doc_find_heading(const QString& uuid) const override;

    // MARK: Preference

    std::optional<plat::Color> document_color_preference() const override;
    QString doc_color_code() const;
    std::shared_ptr<KLPThemeObjectProtocol> document_theme_preference() const override;
    std::optional<plat::Date> document_last_edit() const override;
    // A new last-edit date and id; marks the content changed.
    void document_update_last_edit() override;
    // The colour a menu item carries as its represented object, or the given
    // colour: taken by the preference, told to the editing delegate, and
    // counted as a change.
    void doc_preference_color(plat::UserInterfaceItem* sender) override;
    void doc_preference_color(const std::shared_ptr<const KLPColorName>& color);
    // A colour from sync or a script: the editor shows it, no change counted.
    void doc_sync_preference_color(const std::shared_ptr<const KLPColorName>& color);
    // The theme a menu item carries as its represented object, or the given
    // theme: taken by the preference (with its id), given to the editor's
    // engine configuration, and counted as a change.
    void doc_preference_theme(plat::UserInterfaceItem* sender) override;
    void doc_preference_theme(const std::shared_ptr<KLPThemeObjectProtocol>& theme);
    // Checks the colour item of the note's colour; every item is enabled.
    bool validateUserInterfaceItem(plat::UserInterfaceItem& item) override;

    // The value of the attribute at the first position after `range` that
    // has it, and that value's range; null when there is none.
    plat::Value next_object_dict_with_attribute(const QString& key, plat::Range range,
                                                plat::Range* obj_range = nullptr) const;

    // MARK: Dirty marks

    // Each drops its file from the kept wrapper and counts one change on the
    // document, on the main thread; the preference mark first tells the
    // views and the editing delegate.
    void doc_updated_content() override;
    void doc_updated_tags();
    void doc_updated_outline() override;
    void doc_updated_info() override;
    void doc_updated_preference() override;

protected:
    // A new document's records: a new info and preference record, an
    // outline root without children, no tags and no text storage. Made with
    // the subclass's create(), which finishes with finish_init().
    explicit KLPBaseDocumentController(const std::shared_ptr<plat::Document>& document);
    // Makes the export and import controllers, which keep this controller.
    virtual void finish_init();
    std::shared_ptr<KLPDocumentControllerProtocol> self_protocol();
    std::shared_ptr<KLPContentViewControllerProtocol> content_controller() const;

private:
    void mark(const QString& file, bool preference);
    std::shared_ptr<KLPOutlineViewControllerProtocol> outline_view() const;
    std::shared_ptr<KLPTagViewControllerProtocol> tag_view() const;
    void apply_color(const std::shared_ptr<const KLPColorName>& color, bool count_change);

    std::weak_ptr<KLPBaseEditingDocumentControllerProtocol> m_doc_editing_delegatex;
    std::weak_ptr<KLPMainViewControllerProtocol> m_main_view_controller;
    std::shared_ptr<KLPOrvaneEngineConfiguration> m_orvane_configuration;
    std::weak_ptr<plat::Document> m_document;
    std::shared_ptr<plat::FileWrapper> m_doc_wrapper;
    std::shared_ptr<plat::TextStorage> m_doc_text_storage;
    std::shared_ptr<KLPOutlineObject> m_root_obj;
    KLPTagObjectList m_tags;
    std::optional<KLPTagObjectList> m_unique_tags;
    std::shared_ptr<KLPPreferenceObject> m_pref_obj;
    std::shared_ptr<KLPInfoObject> m_info_obj;
    // The info file's envelope as last read or written: a write whose info
    // archive it still holds writes it again (see util_info_keeping).
    QByteArray m_info_envelope;
    KLPChainedController<KLPExportDocumentController> m_export_controller;
    KLPChainedController<KLPImportDocumentController> m_import_controller;
    bool m_refuses_writes = false;
};

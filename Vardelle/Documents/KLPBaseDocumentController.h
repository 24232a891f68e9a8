#pragma once

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Range.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Text/Color.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace plat {
class Document;
class FileWrapper;
class MenuItem;
class MutableAttributedString;
class TextStorage;
class UserInterfaceItem;
} // namespace plat

class KLPBaseEditingDocumentControllerProtocol;
class KLPColorName;
class KLPContentViewControllerProtocol;
class KLPInfoObject;
class KLPMainViewControllerProtocol;
class KLPOutlineObject;
class KLPOutlineViewControllerProtocol;
class KLPPreferenceObject;
class KLPTagObject;
class KLPTagViewControllerProtocol;
class KLPTextViewProtocol;

using KLPTagObjectList = QList<std::shared_ptr<KLPTagObject>>;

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
class KLPBaseDocumentController : public std::enable_shared_from_this<KLPBaseDocumentController> {
public:
    // A new document's records: a new info and preference record, an
    // outline root without children, no tags and no text storage.
    explicit KLPBaseDocumentController(const std::shared_ptr<plat::Document>& document);
    virtual ~KLPBaseDocumentController();
    KLPBaseDocumentController(const KLPBaseDocumentController&) = delete;
    KLPBaseDocumentController& operator=(const KLPBaseDocumentController&) = delete;

    std::shared_ptr<plat::Document> document() const { return m_document.lock(); }
    // The folder wrapper kept between writes; none before the first write.
    std::shared_ptr<plat::FileWrapper> doc_wrapper() const { return m_doc_wrapper; }
    // The document's file name without its extension (the zguid); empty
    // without a file.
    virtual QString doc_name() const;
    QString doc_publish_web_name() const;
    // Stores the published page's name and marks the info changed.
    void doc_save_publish_web_name(const QString& name);

    // MARK: Package

    // The package of the current objects: a zip file wrapper for the zipped
    // type, the folder wrapper for any other. None, with the error, when a
    // file can't be made or the controller refuses to write.
    std::shared_ptr<plat::FileWrapper> doc_fileWrapperOfType(const QString& typeName, plat::Error* error);
    // Zips a folder wrapper's files (stored, no password) in a work folder
    // of its own, named by a new UUID inside the framework's zip folder, and
    // answers a wrapper holding the zip's bytes; the work folder is removed
    // before this returns. `doc_name` only names the answered wrapper.
    static std::shared_ptr<plat::FileWrapper> zip_fw(const std::shared_ptr<plat::FileWrapper>& wrapper,
                                                     const QString& doc_name, plat::Error* error);
    // Reads a package (a wrapper of the zip's bytes for the zipped type, a
    // folder wrapper otherwise) into the controller; see the class comment.
    // A file the package lacks leaves the controller's object as it was.
    bool doc_readFromFileWrapper(const std::shared_ptr<plat::FileWrapper>& wrapper, const QString& typeName,
                                 plat::Error* error);
    // Whether the preference's version may be opened by this application;
    // when not, the error (code 4) is also presented application-wide.
    bool check_versioning(plat::Error* error);
    // True after a failed read, until a read succeeds.
    bool doc_refuses_writes() const { return m_refuses_writes; }
    // Whether the file at the URL holds this very note; never, here.
    bool doc_compare_with_document_at_url(const QUrl& url, const QString& typeName, plat::Error* error);

    // MARK: Editor binding

    // Stores the main view controller (held weakly) and reloads the editor.
    void doc_load_main_controller(const std::shared_ptr<KLPMainViewControllerProtocol>& controller);
    void doc_assign_main_controller(const std::shared_ptr<KLPMainViewControllerProtocol>& controller);
    std::shared_ptr<KLPMainViewControllerProtocol> doc_main_view_controller() const;
    void setDoc_editing_delegatex(const std::weak_ptr<KLPBaseEditingDocumentControllerProtocol>& delegate);
    std::shared_ptr<KLPTextViewProtocol> doc_text_view() const;
    // Refreshes the outline and tag views and gives the text to the editor,
    // then takes the editor's text storage as its own.
    void doc_reload_data();
    void doc_load_external_content(const std::shared_ptr<plat::MutableAttributedString>& content);
    // doc_reload_data keeping the editor's selection.
    void doc_restore_document();
    // Marks content, tags and preference changed.
    void doc_invalidate_document();
    void doc_close() {}
    // Scrolling the editor to a heading selects it in the outline view.
    void doc_text_scroll_visible_text_range(plat::Range range);

    // MARK: Text, outline, tags and records

    // The assign operations take a copy; a null record, root or storage
    // argument leaves the current one.
    std::shared_ptr<plat::TextStorage> doc_text_storage() const { return m_doc_text_storage; }
    void doc_assign_text_storage(const std::shared_ptr<plat::TextStorage>& storage);
    std::shared_ptr<KLPOutlineObject> doc_root_outline_obj() const { return m_root_obj; }
    void doc_assign_root_outline_obj(const std::shared_ptr<KLPOutlineObject>& root);
    KLPTagObjectList doc_tags() const { return m_tags; }
    void doc_assign_tags(const KLPTagObjectList& tags);
    std::shared_ptr<KLPPreferenceObject> doc_preference() const { return m_pref_obj; }
    void doc_assign_preference(const std::shared_ptr<KLPPreferenceObject>& preference);
    std::shared_ptr<KLPInfoObject> doc_info() const { return m_info_obj; }
    void doc_assign_info(const std::shared_ptr<KLPInfoObject>& info);

    // MARK: Tags

    // One tag per name compared in lower case, the first of each name with
    // the number of tags of that name as its count (every other tag gets
    // count 1), sorted by name; kept until the tags change.
    KLPTagObjectList doc_unique_tags();
    void doc_refresh_tag_data();
    // Inserts the tag before the next listed tag found in the text after
    // `range`; at the end when there is none.
    void doc_added_tag(const std::shared_ptr<KLPTagObject>& tag, plat::Range range);
    // Replaces the listed tag of the same identity when its name changed;
    // a tag not listed is added.
    void doc_updated_tag(const std::shared_ptr<KLPTagObject>& tag, plat::Range range);
    void doc_removed_tag(const std::shared_ptr<KLPTagObject>& tag);
    void doc_removed_tags(const KLPTagObjectList& tags);
    void doc_cleared_tags();
    KLPTagObjectList doc_tags_for_name(const QString& name) const;
    std::shared_ptr<KLPTagObject> doc_find_tag(const QString& uuid) const;

    // MARK: Outline

    // Rebuilds the outline and the tags from the "custom_heading" and
    // "custom_tag" attributes of the text, runs of one identity joined.
    void rebuild_datasets(const std::shared_ptr<plat::TextStorage>& storage);
    void doc_added_heading(const std::shared_ptr<KLPOutlineObject>& heading, plat::Range range);
    // Replaces the child of the same identity, even with the same name; a
    // heading not listed is added.
    void doc_updated_heading(const std::shared_ptr<KLPOutlineObject>& heading, plat::Range range);
    void doc_removed_headings(const QList<std::shared_ptr<KLPOutlineObject>>& headings);
    void doc_cleared_headings();
    std::shared_ptr<KLPOutlineObject> doc_find_heading(const QString& uuid) const;

    // MARK: Preference

    std::optional<plat::Color> document_color_preference() const;
    QString doc_color_code() const;
    std::optional<plat::Date> document_last_edit() const;
    // A new last-edit date and id; marks the content changed.
    void document_update_last_edit();
    // The colour a menu item carries as its represented object, or the given
    // colour: taken by the preference, told to the editing delegate, and
    // counted as a change.
    void doc_preference_color(plat::UserInterfaceItem* sender);
    void doc_preference_color(const std::shared_ptr<const KLPColorName>& color);
    // A colour from sync or a script: the editor shows it, no change counted.
    void doc_sync_preference_color(const std::shared_ptr<const KLPColorName>& color);
    // Checks the colour item of the note's colour; every item is enabled.
    bool validateUserInterfaceItem(plat::MenuItem& item) const;

    // The value of the attribute at the first position after `range` that
    // has it, and that value's range; null when there is none.
    plat::Value next_object_dict_with_attribute(const QString& key, plat::Range range,
                                                plat::Range* obj_range = nullptr) const;

    // MARK: Dirty marks

    // Each drops its file from the kept wrapper and counts one change on the
    // document, on the main thread; the preference mark first tells the
    // views and the editing delegate.
    void doc_updated_content();
    void doc_updated_tags();
    void doc_updated_outline();
    void doc_updated_info();
    void doc_updated_preference();

private:
    void mark(const QString& file, bool preference);
    std::shared_ptr<KLPContentViewControllerProtocol> content_controller() const;
    std::shared_ptr<KLPOutlineViewControllerProtocol> outline_view() const;
    std::shared_ptr<KLPTagViewControllerProtocol> tag_view() const;
    void apply_color(const std::shared_ptr<const KLPColorName>& color, bool count_change);

    std::weak_ptr<KLPBaseEditingDocumentControllerProtocol> m_doc_editing_delegatex;
    std::weak_ptr<KLPMainViewControllerProtocol> m_main_view_controller;
    std::weak_ptr<plat::Document> m_document;
    std::shared_ptr<plat::FileWrapper> m_doc_wrapper;
    std::shared_ptr<plat::TextStorage> m_doc_text_storage;
    std::shared_ptr<KLPOutlineObject> m_root_obj;
    KLPTagObjectList m_tags;
    std::optional<KLPTagObjectList> m_unique_tags;
    std::shared_ptr<KLPPreferenceObject> m_pref_obj;
    std::shared_ptr<KLPInfoObject> m_info_obj;
    bool m_refuses_writes = false;
};

#pragma once

#include "Platform/Foundation/Error.h"

#include <QList>
#include <QString>

#include <memory>

namespace plat {
class Document;
class FileWrapper;
class TextStorage;
} // namespace plat

class KLPInfoObject;
class KLPOutlineObject;
class KLPPreferenceObject;
class KLPTagObject;

using KLPTagObjectList = QList<std::shared_ptr<KLPTagObject>>;

// The model of one open note: its text storage, heading outline, tags,
// preference and information records, and the reading and writing of its
// package (KLPNotePackage.h).
//
// Reading is all or nothing: the package's files are decoded first and only
// when every present file decoded and the version may be opened do they
// replace the controller's objects. After a failed read the controller
// refuses to write until a read succeeds, so that no save can put less than
// the note file held in its place.
//
// Main thread only.
class KLPBaseDocumentController {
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

    // MARK: Pieces of the note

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

private:
    std::weak_ptr<plat::Document> m_document;              // my_document
    std::shared_ptr<plat::FileWrapper> m_doc_wrapper;      // my_doc_wrapper
    std::shared_ptr<plat::TextStorage> m_doc_text_storage; // my_doc_text_storage
    std::shared_ptr<KLPOutlineObject> m_root_obj;          // my_root_obj
    KLPTagObjectList m_tags;                               // my_tags
    std::shared_ptr<KLPPreferenceObject> m_pref_obj;       // my_pref_obj
    std::shared_ptr<KLPInfoObject> m_info_obj;             // my_info_obj
    bool m_refuses_writes = false;
};

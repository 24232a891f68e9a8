#pragma once

#include "Platform/Foundation/Error.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

namespace plat {

class Document;

// Makes documents by type name and keeps the list of open ones. Documents
// made here are not added to the list; their owner adds them when it wants
// them found (documentForURL). Nothing is reopened at start-up and no list
// of recent documents is kept: documents open only when the application asks.
//
// Main thread only.
class DocumentController {
public:
    using Factory = std::function<std::shared_ptr<Document>()>;

    // The application's controller: the one installed with setShared, else a
    // plain one made on first use.
    static DocumentController& shared();
    static void setShared(std::shared_ptr<DocumentController> controller);

    DocumentController();
    virtual ~DocumentController();
    DocumentController(const DocumentController&) = delete;
    DocumentController& operator=(const DocumentController&) = delete;

    // The class of documents of a type; a later registration replaces an
    // earlier one.
    void registerDocumentClass(const QString& typeName, Factory factory);

    // A new document of the type's class with the file read into it (its
    // file URL and type set), or the reader's error.
    virtual Result<std::shared_ptr<Document>> makeDocumentWithContentsOfURL(const QUrl& url,
                                                                            const QString& typeName);
    // A new, empty document of the type's class, with that type.
    virtual Result<std::shared_ptr<Document>> makeUntitledDocumentOfType(const QString& typeName);

    const std::vector<std::shared_ptr<Document>>& documents() const { return m_documents; }
    // Adding a listed document changes nothing.
    void addDocument(const std::shared_ptr<Document>& document);
    void removeDocument(const Document* document);
    // The listed document whose file is at the URL, or nullptr.
    std::shared_ptr<Document> documentForURL(const QUrl& url) const;

private:
    Result<std::shared_ptr<Document>> make(const QString& typeName);

    std::vector<std::pair<QString, Factory>> m_factories;
    std::vector<std::shared_ptr<Document>> m_documents;
};

} // namespace plat

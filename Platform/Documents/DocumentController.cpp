/*
 * Creates documents through factories registered by type name and keeps a separate list of open
 * ones. A factory's document is read from its URL, or left untitled, and returned; it enters the
 * list only through addDocument and leaves it through removeDocument, which Document::close calls.
 * The list holds its documents strongly, so a listed one stays alive until it is removed.
 */
#include "Platform/Documents/DocumentController.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Documents/Document.h"

#include <algorithm>
#include <cassert>

namespace plat {

namespace {

// Returned by reference so that setShared can replace the pointer itself.
std::shared_ptr<DocumentController>& installed() {
    static std::shared_ptr<DocumentController> controller;
    return controller;
}

} // namespace

DocumentController& DocumentController::shared() {
    std::shared_ptr<DocumentController>& controller = installed();
    if (!controller)
        controller = std::make_shared<DocumentController>();
    return *controller;
}

void DocumentController::setShared(std::shared_ptr<DocumentController> controller) {
    // Factories and documents of the previous controller are not carried over. After a null, the
    // next shared() makes a plain controller.
    installed() = std::move(controller);
}

DocumentController::DocumentController() = default;
DocumentController::~DocumentController() = default;

void DocumentController::registerDocumentClass(const QString& typeName, Factory factory) {
    for (auto& [type, made] : m_factories)
        if (type == typeName) {
            // Replacing in place keeps one factory per type name, so make never meets an outdated
            // one.
            made = std::move(factory);
            return;
        }
    m_factories.emplace_back(typeName, std::move(factory));
}

// A factory that answers null ends in the same error as a type nobody registered.
Result<std::shared_ptr<Document>> DocumentController::make(const QString& typeName) {
    for (const auto& [type, factory] : m_factories)
        if (type == typeName)
            if (std::shared_ptr<Document> document = factory())
                return document;
    return Error(QString::fromLatin1(DocumentErrorDomain), int(DocumentError::ReadFailed),
                 QStringLiteral("No document class handles the type “%1”.").arg(typeName));
}

Result<std::shared_ptr<Document>> DocumentController::makeDocumentWithContentsOfURL(const QUrl& url,
                                                                                    const QString& typeName) {
    Result<std::shared_ptr<Document>> made = make(typeName);
    if (!made)
        return made;
    const std::shared_ptr<Document>& document = made.value();
    Error error;
    if (!document->readFromURL(url, typeName, &error))
        return error;
    // Set only after the read, so a reader can't rely on fileURL() or fileType() and must use the
    // type name it is handed.
    document->setFileURL(url);
    document->setFileType(typeName);
    return document;
}

Result<std::shared_ptr<Document>> DocumentController::makeUntitledDocumentOfType(const QString& typeName) {
    Result<std::shared_ptr<Document>> made = make(typeName);
    // The file URL stays unset, so saveDocument fails until a save has given the document a file.
    if (made)
        made.value()->setFileType(typeName);
    return made;
}

void DocumentController::addDocument(const std::shared_ptr<Document>& document) {
    assert(MainQueue::is_main_thread() && "the document list belongs to the main thread");
    if (document && std::find(m_documents.begin(), m_documents.end(), document) == m_documents.end())
        m_documents.push_back(document);
}

void DocumentController::removeDocument(const Document* document) {
    assert(MainQueue::is_main_thread() && "the document list belongs to the main thread");
    // Compares addresses only, so null or an unlisted document changes nothing.
    std::erase_if(m_documents,
                  [document](const std::shared_ptr<Document>& d) { return d.get() == document; });
}

std::shared_ptr<Document> DocumentController::documentForURL(const QUrl& url) const {
    assert(MainQueue::is_main_thread() && "the document list belongs to the main thread");
    for (const std::shared_ptr<Document>& document : m_documents)
        if (document->fileURL() == url)
            return document;
    return nullptr;
}

} // namespace plat

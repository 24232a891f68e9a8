#pragma once

#include "Platform/UI/Responder.h"

#include <memory>

namespace plat {

class Document;
class Window;

// Shows a document in a window. It holds its window, knows its document
// weakly (the document holds its window controllers) and sits in the
// responder chain after the window's views. Main thread only.
class WindowController : public Responder {
public:
    explicit WindowController(std::shared_ptr<Window> window = nullptr);
    ~WindowController() override;
    QString class_name() const override { return QStringLiteral("WindowController"); }

    const std::shared_ptr<Window>& window() const { return m_window; }
    void setWindow(std::shared_ptr<Window> window) { m_window = std::move(window); }
    std::shared_ptr<Document> document() const { return m_document.lock(); }
    // Set by Document::addWindowController.
    void setDocument(const std::weak_ptr<Document>& document) { m_document = document; }

    // After the window was set up; subclasses finish their views here.
    virtual void windowDidLoad() {}

private:
    std::shared_ptr<Window> m_window;
    std::weak_ptr<Document> m_document;
};

} // namespace plat

/*
 * Stores and returns the object-valued part of the edit state: the document proxy, the paragraph
 * style for a new line, the configuration, and the tag and heading being edited. The setters only
 * assign, so no view is refreshed and nothing is announced. The proxy is held weakly; the other
 * four objects are shared with whoever set them, and setting null clears them.
 */
#include "Orvane/Core/TextView/KLPWindowlessContentController.h"

KLPWindowlessContentController::KLPWindowlessContentController() = default;
KLPWindowlessContentController::~KLPWindowlessContentController() = default;

std::shared_ptr<KLPDocumentControllerProtocol>
KLPWindowlessContentController::document_controller_proxy() const {
    // Gives null when no document controller was set or when it is already gone, so the result has
    // to be tested. While the caller keeps the result, the controller stays alive.
    return m_document_controller_proxy.lock();
}

void KLPWindowlessContentController::setDocument_controller_proxy(
    const std::weak_ptr<KLPDocumentControllerProtocol>& proxy) {
    m_document_controller_proxy = proxy;
}

std::shared_ptr<KLPBaseParagraphStyle>
KLPWindowlessContentController::current_new_line_paragraph_style() const {
    return m_current_new_line_paragraph_style;
}

void KLPWindowlessContentController::setCurrent_new_line_paragraph_style(
    const std::shared_ptr<KLPBaseParagraphStyle>& style) {
    m_current_new_line_paragraph_style = style;
}

std::shared_ptr<KLPOrvaneEngineConfiguration> KLPWindowlessContentController::orvane_configuration() const {
    return m_orvane_configuration;
}

void KLPWindowlessContentController::setOrvane_configuration(
    const std::shared_ptr<KLPOrvaneEngineConfiguration>& configuration) {
    m_orvane_configuration = configuration;
}

std::shared_ptr<KLPTagObject> KLPWindowlessContentController::current_editing_tag_object() const {
    return m_current_editing_tag_object;
}

void KLPWindowlessContentController::setCurrent_editing_tag_object(const std::shared_ptr<KLPTagObject>& tag) {
    m_current_editing_tag_object = tag;
}

std::shared_ptr<KLPOutlineObject> KLPWindowlessContentController::current_editing_heading_object() const {
    return m_current_editing_heading_object;
}

void KLPWindowlessContentController::setCurrent_editing_heading_object(
    const std::shared_ptr<KLPOutlineObject>& heading) {
    m_current_editing_heading_object = heading;
}

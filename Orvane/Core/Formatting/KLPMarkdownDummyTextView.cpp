/*
 * Holds a storage and a set of properties behind one mutex, and derives text and ranges from the
 * storage set at that moment. Getters return copies, so callers get no reference into the view.
 * The mutex covers the properties alone: edits made through the returned storage pointer run
 * outside it.
 */
#include "Orvane/Core/Formatting/KLPMarkdownDummyTextView.h"

#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Text/TextStorage.h"

KLPMarkdownDummyTextView::KLPMarkdownDummyTextView() = default;
KLPMarkdownDummyTextView::~KLPMarkdownDummyTextView() = default;

std::shared_ptr<plat::TextStorage> KLPMarkdownDummyTextView::storage() const {
    std::lock_guard lock(m_mutex);
    return m_storage;
}

void KLPMarkdownDummyTextView::setStorage(std::shared_ptr<plat::TextStorage> storage) {
    std::lock_guard lock(m_mutex);
    m_storage = std::move(storage);
}

plat::ValueMap KLPMarkdownDummyTextView::typing_attributes() const {
    std::lock_guard lock(m_mutex);
    return m_typing_attributes;
}

void KLPMarkdownDummyTextView::setTyping_attributes(const plat::ValueMap& attributes) {
    std::lock_guard lock(m_mutex);
    m_typing_attributes = attributes;
}

// The mutex is not recursive, so storage() has to take and release it before the text is read. The
// local pointer keeps the storage alive if setStorage replaces it meanwhile; with no storage the
// result is a null string.
QString KLPMarkdownDummyTextView::klp_string() const {
    const auto s = storage();
    return s ? s->string() : QString();
}

plat::Range KLPMarkdownDummyTextView::klp_full_range() const {
    return util_str_full_range(klp_string());
}

plat::Range KLPMarkdownDummyTextView::klp_cap_range(plat::Range range) const {
    return util_str_cap_range(klp_string(), range);
}

// Changes only through its setter, since klp_save_typing_attributes does nothing here.
plat::ValueMap KLPMarkdownDummyTextView::saved_typing_attributes() const {
    std::lock_guard lock(m_mutex);
    return m_saved_typing_attributes;
}

void KLPMarkdownDummyTextView::setSaved_typing_attributes(const plat::ValueMap& attributes) {
    std::lock_guard lock(m_mutex);
    m_saved_typing_attributes = attributes;
}

plat::ValueMap KLPMarkdownDummyTextView::original_typing_attributes() const {
    std::lock_guard lock(m_mutex);
    return m_original_typing_attributes;
}

void KLPMarkdownDummyTextView::setOriginal_typing_attributes(const plat::ValueMap& attributes) {
    std::lock_guard lock(m_mutex);
    m_original_typing_attributes = attributes;
}

// Null when no controller was set or it has been destroyed, because the view holds it weakly.
std::shared_ptr<KLPContentViewControllerProtocol> KLPMarkdownDummyTextView::content_controller() const {
    std::lock_guard lock(m_mutex);
    return m_content_controller.lock();
}

void KLPMarkdownDummyTextView::setContent_controller(
    const std::weak_ptr<KLPContentViewControllerProtocol>& controller) {
    std::lock_guard lock(m_mutex);
    m_content_controller = controller;
}

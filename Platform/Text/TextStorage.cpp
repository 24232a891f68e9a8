/*
 * Gathers the changes made to a text into one record (kinds, range, change in length) and reports
 * that record when the outermost batch closes. Changes arrive through edited(), which merges them;
 * the last endEditing(), or a change outside a batch, leads to processEditing(). That tells the
 * delegate twice, then the layout managers, and clears the record. While it runs, m_processing
 * keeps further edits from starting a second report: they merge into the record being sent.
 */
#include "Platform/Text/TextStorage.h"

#include "Platform/Foundation/MainThread.h"
#include "Platform/Foundation/TextLines.h"

#include <algorithm>
#include <cassert>

namespace plat {

namespace {
const ClassRegistration<TextStorage> kRegistration(QStringLiteral("plat.TextStorage"));
} // namespace

TextStorageLayoutManager::~TextStorageLayoutManager() = default;
TextStorageDelegate::~TextStorageDelegate() = default;

TextStorage::TextStorage() = default;
TextStorage::TextStorage(const QString& string, const AttributeDictionary& attributes)
    : MutableAttributedString(string, attributes) {}
TextStorage::TextStorage(const AttributedString& string) : MutableAttributedString(string) {}
TextStorage::~TextStorage() = default;

void TextStorage::beginEditing() {
    PLAT_ASSERT_MAIN_THREAD("a text storage is used on the main thread only");
    ++m_editing_level;
}

void TextStorage::endEditing() {
    PLAT_ASSERT_MAIN_THREAD("a text storage is used on the main thread only");
    assert(m_editing_level > 0 && "endEditing without beginEditing");
    if (m_editing_level == 0)
        return;
    if (--m_editing_level == 0 && m_edited_mask != 0)
        processEditing();
}

void TextStorage::edited(unsigned editedMask, Range range, Index delta) {
    PLAT_ASSERT_MAIN_THREAD("a text storage is used on the main thread only");
    // This edit's range in the text as it is now.
    const Range now{range.location, range.length + delta};
    // A mask of 0 means nothing is gathered yet, so the old range must not take part in a union.
    if (m_edited_mask == 0) {
        m_edited_range = now;
    } else {
        // Carry the range gathered so far through this edit, then join both.
        Range e = m_edited_range;
        // Text behind this edit shifts by its delta: with {10, 5} gathered, inserting 3 characters
        // at {2, 0} moves it to {13, 5}, and the union with {2, 3} is {2, 16}. A gathered range
        // that ends before the edit stays where it is.
        if (e.location >= range.max()) {
            e.location += delta;
        } else if (e.max() > range.location) {
            const Index start = std::min(e.location, range.location);
            const Index end = std::max(e.max(), range.max()) + delta;
            e = {start, end - start};
        }
        m_edited_range = range_union(e, now);
    }
    m_edited_mask |= editedMask;
    m_change_in_length += delta;
    if (m_editing_level == 0 && !m_processing)
        processEditing();
}

void TextStorage::processEditing() {
    if (m_processing || m_edited_mask == 0)
        return;
    // Restores the idle state however the calls below leave.
    struct Done {
        TextStorage* storage;
        ~Done() {
            storage->m_processing = false;
            storage->reset_edit();
        }
    } done{this};
    m_processing = true;

    // Locked once, so the delegate stays alive through both calls.
    const std::shared_ptr<TextStorageDelegate> delegate = m_delegate.lock();
    if (delegate)
        delegate->textStorage_willProcessEditing(*this, m_edited_mask, m_edited_range, m_change_in_length);
    // The members are read again here, so changes made in the will-process call are included.
    if (delegate)
        delegate->textStorage_didProcessEditing(*this, m_edited_mask, m_edited_range, m_change_in_length);

    // Computed after the delegate calls, which may have changed the text and its length.
    const Range invalidated = paragraphRange(range_capped(m_edited_range, length()));
    // A copy: a layout manager may detach itself while it is told.
    const auto layout_managers = m_layout_managers;
    for (const auto& layout_manager : layout_managers)
        layout_manager->processEditingForTextStorage(*this, m_edited_mask, m_edited_range, m_change_in_length,
                                                     invalidated);
}

void TextStorage::reset_edit() {
    m_edited_mask = 0;
    m_edited_range = Range();
    m_change_in_length = 0;
}

void TextStorage::addLayoutManager(std::shared_ptr<TextStorageLayoutManager> layoutManager) {
    if (layoutManager && std::find(m_layout_managers.begin(), m_layout_managers.end(), layoutManager) ==
                             m_layout_managers.end())
        m_layout_managers.push_back(std::move(layoutManager));
}

void TextStorage::removeLayoutManager(const std::shared_ptr<TextStorageLayoutManager>& layoutManager) {
    std::erase(m_layout_managers, layoutManager);
}

} // namespace plat

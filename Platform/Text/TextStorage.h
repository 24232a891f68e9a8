#pragma once

#include "Platform/Text/MutableAttributedString.h"

#include <memory>
#include <vector>

namespace plat {

class TextStorage;

// Told about every processed edit of a text storage, after its delegate.
// The layout managers stand on this: they drop the layout of
// `invalidatedRange` (whole paragraphs around the edit) and move what follows
// by `delta`.
class TextStorageLayoutManager {
public:
    virtual ~TextStorageLayoutManager();
    // `editedRange` is in the text as it is now; `delta` the change in length.
    virtual void processEditingForTextStorage(TextStorage& textStorage, unsigned editedMask,
                                              Range editedRange, Index delta, Range invalidatedRange) = 0;
};

// Hears of each processed edit. Both calls carry the same mask, range (in the
// text as it is now) and change in length: those of the whole batch.
class TextStorageDelegate {
public:
    virtual ~TextStorageDelegate();
    // May still change the text; such changes join the edit being processed.
    virtual void textStorage_willProcessEditing(TextStorage& textStorage, unsigned editedMask,
                                                Range editedRange, Index delta) {
        (void)textStorage, (void)editedMask, (void)editedRange, (void)delta;
    }
    // Changes made here reach the layout managers, not this delegate again.
    virtual void textStorage_didProcessEditing(TextStorage& textStorage, unsigned editedMask,
                                               Range editedRange, Index delta) {
        (void)textStorage, (void)editedMask, (void)editedRange, (void)delta;
    }
};

// The text of a text view: a mutable attributed string that records its
// edits and reports them.
//
// Edits are gathered between beginEditing and endEditing, which nest. When
// the outermost endEditing closes (or after a single edit outside any
// batch), processEditing reports the whole batch once: to the delegate
// (will-process, then did-process), then to every layout manager. The edited
// range is the union of the batch's edits in the final text; the mask the
// union of their kinds; the change in length their sum.
//
// An object with identity: hold it by std::shared_ptr. Not copyable;
// attributedSubstringFromRange or MutableAttributedString(storage) copy the
// contents. Main thread only.
class TextStorage : public MutableAttributedString {
public:
    TextStorage();
    explicit TextStorage(const QString& string, const AttributeDictionary& attributes = {});
    explicit TextStorage(const AttributedString& string);
    ~TextStorage() override;
    TextStorage(const TextStorage&) = delete;
    TextStorage& operator=(const TextStorage&) = delete;
    // Replacing the contents goes through setAttributedString, which reports.
    TextStorage& operator=(const AttributedString&) = delete;

    void beginEditing() override;
    void endEditing() override;
    // Nesting depth of the open batches.
    int editingLevel() const { return m_editing_level; }

    // Records an edit; outside a batch it is processed at once. Every change
    // of the text calls this itself.
    void edited(unsigned editedMask, Range range, Index delta) override;
    // Reports the gathered edit (see the class comment) and forgets it.
    virtual void processEditing();

    // The edit gathered so far: mask 0 and range {NotFound, 0} when there is
    // none. Valid during a batch and while the edit is processed.
    unsigned editedMask() const { return m_edited_mask; }
    Range editedRange() const { return m_edited_range; }
    Index changeInLength() const { return m_change_in_length; }

    std::shared_ptr<TextStorageDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<TextStorageDelegate>& delegate) { m_delegate = delegate; }

    // The storage keeps its layout managers alive; they refer back weakly.
    const std::vector<std::shared_ptr<TextStorageLayoutManager>>& layoutManagers() const {
        return m_layout_managers;
    }
    void addLayoutManager(std::shared_ptr<TextStorageLayoutManager> layoutManager);
    void removeLayoutManager(const std::shared_ptr<TextStorageLayoutManager>& layoutManager);

    QString class_name() const override { return QStringLiteral("plat.TextStorage"); }

private:
    void reset_edit();

    std::weak_ptr<TextStorageDelegate> m_delegate;
    std::vector<std::shared_ptr<TextStorageLayoutManager>> m_layout_managers;
    int m_editing_level = 0;
    bool m_processing = false;
    unsigned m_edited_mask = 0;
    Range m_edited_range;
    Index m_change_in_length = 0;
};

} // namespace plat

/*
 * Makes trash, star and colour changes through the shared action manager and records how to
 * reverse them. Each public method applies its change, then hands register_step a pair of closures
 * that own the notes and so keep them alive as long as the step exists. What the undo needs to
 * know about the former state is gathered before the change is made.
 */
#include "Vardelle/NoteList/VDLNoteListUndo.h"

#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"

#include <map>

namespace {

// The colour object of a colour label's code; the empty code is the object
// without colour.
std::shared_ptr<const KLPColorName> color_of_code(const QString& code) {
    // Null when no colour object has the code; the caller then skips that group.
    for (const auto& color : KLPColorsHelper::util_color_objects())
        if (color && color->code() == code)
            return color;
    return nullptr;
}

} // namespace

VDLNoteListUndo& VDLNoteListUndo::shared() {
    static VDLNoteListUndo undo;
    return undo;
}

void VDLNoteListUndo::register_step(const QString& name, std::function<void()> undo,
                                    std::function<void()> redo) {
    // Each direction registers the other when it runs, so that undo and
    // redo can follow each other any number of times.
    auto step = std::make_shared<std::function<void(bool)>>();
    // The step refers to itself weakly, since a strong reference inside its own closure would keep
    // it alive for good. The entries in the undo manager own it instead.
    std::weak_ptr<std::function<void(bool)>> weak = step;
    *step = [this, name, undo, redo, weak](bool undoing) {
        const auto self = weak.lock();
        if (!self)
            return;
        (undoing ? undo : redo)();
        // Running the undo registers the redo, which registers the undo again when it runs. The
        // strong pointer passed on keeps the step alive between them.
        m_undo.registerUndoWithTarget(this, [self, undoing] { (*self)(!undoing); });
        m_undo.setActionName(name);
    };
    m_undo.registerUndoWithTarget(this, [step] { (*step)(true); });
    m_undo.setActionName(name);
}

void VDLNoteListUndo::trash(const Notes& notes, bool add) {
    if (notes.isEmpty())
        return;
    VDLActionManager::shared().trash_notes(notes, add);
    register_step(
        KLPLocalizedString(add ? QStringLiteral("Trash") : QStringLiteral("Recover")),
        [notes, add] { VDLActionManager::shared().trash_notes(notes, !add); },
        [notes, add] { VDLActionManager::shared().trash_notes(notes, add); });
}

void VDLNoteListUndo::star(const Notes& notes, bool add) {
    if (notes.isEmpty())
        return;
    // Only the notes the change touches go back.
    Notes changed;
    // Starring three notes of which one is starred records two, so undo leaves the third starred.
    for (const auto& note : notes)
        if (note && (note->is_star() > 0) != add)
            changed << note;
    VDLActionManager::shared().star_notes(notes, add);
    // Nothing changed, so no step that would appear to do nothing.
    if (changed.isEmpty())
        return;
    register_step(
        KLPLocalizedString(add ? QStringLiteral("Star") : QStringLiteral("UnStar")),
        [changed, add] { VDLActionManager::shared().star_notes(changed, !add); },
        [changed, add] { VDLActionManager::shared().star_notes(changed, add); });
}

void VDLNoteListUndo::color(const Notes& notes, const std::shared_ptr<const KLPColorName>& color) {
    if (notes.isEmpty() || !color)
        return;
    // Notes of the same former colour go back together.
    std::map<QString, Notes> before;
    for (const auto& note : notes) {
        if (!note)
            continue;
        const auto label = VDLNoteUtility::color_label_of_note(*note);
        // A note without a colour label goes under the empty code. Two red notes and a plain one
        // make two groups, each restored with one call.
        before[label ? label->code() : QString()] << note;
    }
    VDLActionManager::shared().set_notes_color(notes, color);
    register_step(
        KLPLocalizedString(QStringLiteral("Color")),
        [before] {
            for (const auto& [code, group] : before)
                if (const auto former = color_of_code(code))
                    VDLActionManager::shared().set_notes_color(group, former);
        },
        [notes, color] { VDLActionManager::shared().set_notes_color(notes, color); });
}

/*
 * Turns the star, trash and colour commands into store operations on the shared action queue. Each
 * handler resolves its arguments first, so an unknown note or colour throws before anything is
 * queued. It then fills in the operation and attaches the block from answer_step. The client is
 * therefore answered when the operation is done, not when it is queued.
 */
#include "Vardelle/ExternalControl/VDLNoteStateCommands.h"

#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Vardelle/ExternalControl/VDLCommandArgs.h"
#include "Vardelle/ExternalControl/VDLReferences.h"
#include "Vardelle/Store/QVRBaseOperation.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteDataOperations.h"

using plat::ValueMap;

namespace {

// An empty zguid gives an empty list, not a list holding one empty string, so the operation is
// then handed no note at all.
QStringList zguid_list(const VDLNote& note) {
    return note.zguid().isEmpty() ? QStringList() : QStringList{note.zguid()};
}

// The answer step: on the main queue, the operation's error or the answer
// that `entries` completes (zguid and title read from the note now).
QVRBaseOperation::Block answer_step(std::shared_ptr<VDLNote> note, ValueMap entries, VDLAnswer answer) {
    return [note = std::move(note), entries = std::move(entries),
            answer = std::move(answer)](QVRBaseOperation& done) {
        // Copied out here because `done` is only a reference: the block handed to the main queue
        // must not depend on the operation still being alive.
        const std::optional<plat::Error> error = done.error();
        plat::MainQueue::shared().run_on_main([note, entries, answer, error]() mutable {
            if (error) {
                answer({{QStringLiteral("ok"), false}, {QStringLiteral("error"), error->description}});
                return;
            }
            // Upper-cased to match the zguids that search_zguids returns, whatever case the record
            // holds.
            entries.insert(QStringLiteral("zguid"), note->zguid().toUpper());
            entries.insert(QStringLiteral("title"), note->title());
            answer(entries);
        });
    };
}

} // namespace

void run_star(const VDLCommandArgs& args, VDLAnswer answer) {
    const auto note = note_for_zguid(args.required_string(QStringLiteral("zguid")));
    // Leaving out `starred` counts as true; an explicit false goes on to the operation as add =
    // false.
    const bool starred = args.boolean(QStringLiteral("starred")).value_or(true);
    auto operation = std::make_shared<VDLNoteStarDataOperation>();
    operation->note_zguids = zguid_list(*note);
    operation->add = starred;
    operation->set_complete_block(
        answer_step(note, {{QStringLiteral("starred"), starred}}, std::move(answer)));
    VDLActionManager::shared().action_queue.add_operation(operation);
}

void run_trash(const VDLCommandArgs& args, VDLAnswer answer) {
    const auto note = note_for_zguid(args.required_string(QStringLiteral("zguid")));
    // As with `starred`, a call that names only the note means true.
    const bool trashed = args.boolean(QStringLiteral("trashed")).value_or(true);
    auto operation = std::make_shared<VDLNoteTrashDataOperation>();
    operation->note_zguids = zguid_list(*note);
    operation->add = trashed;
    operation->set_complete_block(
        answer_step(note, {{QStringLiteral("trashed"), trashed}}, std::move(answer)));
    VDLActionManager::shared().action_queue.add_operation(operation);
}

void run_set_color(const VDLCommandArgs& args, VDLAnswer answer) {
    const auto note = note_for_zguid(args.required_string(QStringLiteral("zguid")));
    const auto color =
        color_named(args.required_string(QStringLiteral("color")), QStringLiteral("set_color"));
    auto operation = std::make_shared<VDLNoteUpdateColorDataOperation>();
    operation->note_zguids = zguid_list(*note);
    operation->note_color = color;
    // The answer carries the colour's code even when the client sent its displayed name.
    operation->set_complete_block(
        answer_step(note, {{QStringLiteral("color"), color->code()}}, std::move(answer)));
    VDLActionManager::shared().action_queue.add_operation(operation);
}

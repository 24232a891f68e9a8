#pragma once

#include "Vardelle/ExternalControl/VDLCommandEntry.h"

class VDLNote;
namespace plat {
class AttributedString;
}

// The script channel's commands that read, find and edit notes. Each runs on
// the main queue inside the channel, reads its arguments with the readers of
// VDLCommandArgs and refuses with VDLCommandError.

// The JSON object that stands for a note in every answer: zguid, title,
// snippet, created, modified, starred, trashed, pinned, color, tags, open.
// The values are the stored record's.
plat::ValueMap note_summary(const VDLNote& note);
// note_summary with the text's title, its Markdown, length, attachments,
// the editor it was read from and, with `blocks`, its paragraphs.
plat::ValueMap note_content_answer(const std::shared_ptr<VDLNote>& note, bool blocks);

void run_list_notes(const VDLCommandArgs& args, VDLAnswer answer);
void run_search(const VDLCommandArgs& args, VDLAnswer answer);
void run_get_note(const VDLCommandArgs& args, VDLAnswer answer);
void run_current_note(const VDLCommandArgs& args, VDLAnswer answer);
void run_selection(const VDLCommandArgs& args, VDLAnswer answer);

void run_replace_text(const VDLCommandArgs& args, VDLAnswer answer);
void run_set_markdown(const VDLCommandArgs& args, VDLAnswer answer);
void run_insert_markdown(const VDLCommandArgs& args, VDLAnswer answer);
void run_apply_block(const VDLCommandArgs& args, VDLAnswer answer);
void run_toggle_checkbox(const VDLCommandArgs& args, VDLAnswer answer);
void run_add_tag(const VDLCommandArgs& args, VDLAnswer answer);
void run_remove_tag(const VDLCommandArgs& args, VDLAnswer answer);

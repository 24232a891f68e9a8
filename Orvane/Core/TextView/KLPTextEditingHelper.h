#pragma once

#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/Range.h"
#include "Platform/Foundation/Value.h"
#include "Platform/UI/SpellChecker.h"

#include <QString>

#include <vector>

class KLPContentViewControllerProtocol;
class KLPTextViewProtocol;

// The bodies of a note editor's text-view and text-storage delegate calls,
// which the application's editor controller forwards here: whether a change
// may happen, how a line break continues a list, which spelling results are
// shown, and after every change the post-processing chain (Markdown, list
// repair, headings and tags, renumbering, restyling, last-edit stamp).
// Shared operations only; the state lives on the content controller. Main
// thread only.
class KLPTextEditingHelper {
public:
    // MARK: Line breaks

    // On a list, quote or code-block line the list code decides (and keeps
    // the style for the new line); true otherwise.
    static bool util_controller_will_insert_newline(KLPTextViewProtocol& text_view);
    static void util_controller_did_insert_newline(KLPTextViewProtocol& text_view);
    static bool util_controller_will_insert_newline_ignoring_field_editor(KLPTextViewProtocol& text_view);
    // The selected line goes back to the plain body attributes.
    static void util_controller_did_insert_newline_ignoring_field_editor(KLPTextViewProtocol& text_view);

    // MARK: Spelling and grammar

    static plat::ValueMap util_textView_willCheckTextInRange(KLPTextViewProtocol& text_view,
                                                             plat::Range range, const plat::ValueMap& options,
                                                             plat::TextCheckingTypes types);
    // No results over heading text or a tag.
    static std::vector<plat::TextCheckingResult>
    util_textView_didCheckTextInRange(KLPTextViewProtocol& text_view, plat::Range range,
                                      plat::TextCheckingTypes types, const plat::ValueMap& options,
                                      const std::vector<plat::TextCheckingResult>& results,
                                      const QString& orthography, long long wordCount);

    // MARK: Changes

    // A null replacement is a change of attributes only. Refused outside the
    // text, and over a sticky note with text unless the user confirms.
    static bool util_shouldChangeTextInRange(KLPContentViewControllerProtocol& controller, plat::Range range,
                                             const QString& replacementString);
    static void util_willProcessEditing(KLPContentViewControllerProtocol& controller, unsigned editedMask,
                                        plat::Range editedRange, plat::Index delta);
    // Keeps the edit on the controller for the text-did-change that follows.
    static void util_didProcessEditing(KLPContentViewControllerProtocol& controller, unsigned editedMask,
                                       plat::Range editedRange, plat::Index delta);
    // Post-processes the kept edit, or, when the text is now empty, reports
    // all headings and tags gone. Nested calls (from the changes the
    // processing makes) do nothing.
    static void util_textDidChange(KLPContentViewControllerProtocol& controller);
    static void util_post_processing(KLPContentViewControllerProtocol& controller, bool isUndoing,
                                     unsigned editedMask, plat::Range editedRange, plat::Index delta);
    // Headings and tags of the edited lines and one line each side.
    static void util_process_line(KLPContentViewControllerProtocol& controller, unsigned editedMask,
                                  plat::Range editedRange, plat::Index delta);

    // The characters' rectangle in the view; zero without a layout manager.
    static plat::Rect util_rect(KLPTextViewProtocol& text_view, plat::Range char_range);
};

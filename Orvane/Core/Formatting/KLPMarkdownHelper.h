#pragma once

#include "Orvane/Core/Utils/KLPActionType.h"

#include "Platform/Foundation/Range.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace plat {
class AttributedString;
}

class KLPTextViewProtocol;
struct KLPUndoHelperObject;

// Markdown where the user types it: after each edit the edited lines go
// through the editing parser (a paste through the standard parser, with one
// line more on each side), and the conversion becomes one undo step of its
// own, apart from the typing that triggered it. Also copies a selection
// out as Markdown. Main thread only.
class KLPMarkdownHelper {
public:
    static constexpr KLPActionType ActionMarkdown = KLPActionType::markdown_pass;

    // The keys that keep a range from being parsed: headings and code blocks
    // are never re-parsed while being edited.
    static const QStringList& markdown_custom_attributes();
    // No while the view's controller edits a tag, or when the range holds a
    // protected key.
    static bool can_apply_markdown(KLPTextViewProtocol& text_view, plat::Range range);

    // The live pass over the lines of an edit, called once the text storage
    // has processed it. Only character edits count; nothing happens while
    // the view's undo manager replays. The change in length is not used.
    static void util_markdown(const std::shared_ptr<KLPTextViewProtocol>& text_view, unsigned editedMask,
                              plat::Range editedRange, plat::Index delta);
    // The replays of a pass that the undo manager calls: undo puts the typed
    // Markdown back, redo the conversion; each registers the other.
    static void util_undo_markdown(const std::shared_ptr<KLPUndoHelperObject>& record);
    static void util_redo_markdown_action(const std::shared_ptr<KLPUndoHelperObject>& record);

    // Puts the selection on the general pasteboard as Markdown text.
    static void util_copy_as_markdown(KLPTextViewProtocol& text_view);

    // The Markdown exporter lives above this folder: the framework installs
    // its conversion when it loads. Without one nothing is copied.
    using MarkdownExporter = std::function<QString(const plat::AttributedString& text)>;
    static void set_markdown_exporter(MarkdownExporter exporter);
};

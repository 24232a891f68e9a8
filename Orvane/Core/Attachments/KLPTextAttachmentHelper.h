#pragma once

#include "Orvane/Core/Utils/KLPActionType.h"

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Range.h"
#include "Platform/Text/AttributedString.h"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace plat {
class UserInterfaceItem;
}

class KLPBaseTextAttachment;
class KLPImageTextAttachment;
class KLPTextViewProtocol;

// Questions about the attachments of a text or a text view, the clean-up of
// attachment views after edits, the rule command, and the intake of files as
// attachments. Ranges from callers are capped to the text. The text-view
// operations run on the main thread.
class KLPTextAttachmentHelper {
public:
    // MARK: Queries over a text view

    // The ten block attribute keys: text carrying any of them is a block an
    // inserted attachment must not break into.
    static const QStringList& custom_attributes();
    // Whether the range holds a view-drawn attachment; plays the failure
    // sound when it does (when `play_sound`).
    static bool check_has_attachment(KLPTextViewProtocol& text_view, plat::Range range);
    static bool check_has_attachment_play_sound(KLPTextViewProtocol& text_view, plat::Range range,
                                                bool play_sound);
    // Whether the range carries a block attribute; the failure sound as above.
    static bool has_custom_attributes(KLPTextViewProtocol& text_view, plat::Range range);
    static bool has_custom_attributes_play_sound(KLPTextViewProtocol& text_view, plat::Range range,
                                                 bool play_sound);
    // Whether the range holds a view-drawn attachment, silently.
    static bool has_attachments(KLPTextViewProtocol& text_view, plat::Range range);
    // The range of that very attachment in the text view's text; {0, 0}
    // when it is not there.
    static plat::Range attachment_range(KLPTextViewProtocol& text_view,
                                        const std::shared_ptr<plat::TextAttachment>& attachment);
    // Whether the whole text, or the range, holds an image or file attachment.
    static bool has_exportable_attachments(KLPTextViewProtocol& text_view);
    static bool has_exportable_attachments_range(KLPTextViewProtocol& text_view, plat::Range range);

    // MARK: Attachment views around an edit

    // Every view-drawn attachment in the range drops its view in that text
    // view (before the range changes).
    static void util_check_delete_attachment_views(KLPTextViewProtocol& text_view, plat::Range editedRange);
    static void util_invalidate_attachments_views(KLPTextViewProtocol& text_view, plat::Range editedRange);

    // MARK: Inserting attachments

    // The rule command: a horizontal rule in place of the selection, or of
    // the selected lines (at least one character, capped to the text) when
    // the selection is empty; refused with the failure sound over a
    // view-drawn attachment. Undo record "Line", action type 93.
    static void util_line(plat::UserInterfaceItem* sender, KLPTextViewProtocol& text_view);
    // The steps every insertion shares: registers the undo record (name
    // localised) and replaces `range` of the text view's storage by `text`
    // in one editing batch. With `keep_range_text` nothing is replaced: the
    // text goes in at the range's start and the range's text follows it.
    // False when the view has no text storage.
    static bool util_insert_attachment(KLPTextViewProtocol& text_view, const plat::AttributedString& text,
                                       plat::Range range, const QString& name, KLPActionType action_type,
                                       bool keep_range_text = false);
    // The range an insertion command works on: the selection when it is not
    // empty, else the selected lines. Nothing (after the failure sound) when
    // it carries a block attribute.
    static std::optional<plat::Range> util_command_range(KLPTextViewProtocol& text_view);
    // A copy of the view's original typing attributes with `mark` set to 1
    // (none added for an empty mark).
    static plat::AttributeDictionary util_marked_attributes(KLPTextViewProtocol& text_view,
                                                            const QString& mark);

    // MARK: Queries over a text

    // Whether the text holds an image or file attachment (drawings and the
    // pictures export makes of web attachments are images).
    static bool doc_has_exportable_attachments(const plat::AttributedString& text);
    // Its image and file attachments, in text order.
    static QList<std::shared_ptr<KLPBaseTextAttachment>>
    doc_exportable_attachments(const plat::AttributedString& text);
    // Its image attachments, in text order.
    static QList<std::shared_ptr<KLPImageTextAttachment>>
    doc_image_attachments(const plat::AttributedString& text);
    // The range of that very attachment object in the text; {0, 0} when the
    // text does not hold it.
    static plat::Range attachment_range(const plat::AttributedString& text,
                                        const std::shared_ptr<plat::TextAttachment>& attachment);

    // MARK: Texts of attachments

    // A new horizontal rule as one attachment character carrying `attributes`.
    static plat::AttributedString attributedStringLine(const plat::AttributeDictionary& attributes);

    // MARK: File intake

    // One file that an intake could not take in, and why.
    struct FileFailure {
        QUrl url;
        plat::Error error;
    };

    // Files dropped or pasted: the first file of `urls` that can be taken
    // in, as one attachment character carrying `attributes`: readable image
    // data other than PDF becomes an image attachment, anything else a file
    // attachment holding the file; the files after it are not read. A file
    // that cannot be read is logged, left out, and reported through `error`
    // (the first such failure) and `failures` (each one); the next one is
    // still tried. Empty when no file could be taken in. Only local files
    // are read; nothing is fetched.
    static plat::AttributedString attributedString(const QList<QUrl>& urls,
                                                   const plat::AttributeDictionary& attributes,
                                                   plat::Error* error);
    // The same for file paths; empty paths are left out.
    static plat::AttributedString attributedString_paths(const QStringList& paths,
                                                         const plat::AttributeDictionary& attributes,
                                                         plat::Error* error);
    // With `import` every file is taken in, in order, each after the one
    // before: pictures as image attachments, plain text, Markdown, RTF,
    // RTFD, HTML, word-processor documents and TextBundles as their text
    // (through KLPAttachmentHooks' readers where the kind needs one), any
    // other file as a file attachment. Each file is read from a copy in the
    // temporary folder, removed afterwards. A file that can't be copied,
    // read or converted is left out and reported on its own, as above; it
    // never stops the files after it. Without `import`, as attributedString.
    static plat::AttributedString attributedString_import(const QList<QUrl>& urls, bool import,
                                                          const plat::AttributeDictionary& attributes,
                                                          plat::Error* error,
                                                          QList<FileFailure>* failures = nullptr);
    static plat::AttributedString attributedString_paths_import(const QStringList& paths, bool import,
                                                                const plat::AttributeDictionary& attributes,
                                                                plat::Error* error,
                                                                QList<FileFailure>* failures = nullptr);
};

/*
 * Finds attachments in styled text, turns files into attachments or text, and replaces ranges of a
 * text view's storage with undo support. The queries and the view clean-up share one typed walk
 * over the attachment attribute, which caps the range and skips attachments of other types. File
 * intake has a single loop, attributedString_import, behind its four entry points; it gathers
 * failures per file while building one result. Insertions go through util_insert_attachment, which
 * hands the change to the undo recorder before touching the storage. The class keeps no state of
 * its own, and the text-view functions do nothing or report "not found" when the view has no
 * storage.
 */
#include "Orvane/Core/Attachments/KLPTextAttachmentHelper.h"

#include "Orvane/Core/Attachments/KLPAttachmentHooks.h"
#include "Orvane/Core/Attachments/KLPFileTextAttachment.h"
#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Attachments/KLPLineTextAttachment.h"
#include "Orvane/Core/Attachments/KLPViewTextAttachment.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Utils/AttributedStringUtilities.h"
#include "Orvane/Core/Utils/KLPAudioManager.h"
#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/RichTextReader.h"
#include "Platform/Text/TextStorage.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

namespace {

// Visits the attachments of the range that are T, in text order.
template <class T, class Visit>
void for_each_attachment(const plat::AttributedString& text, plat::Range range, Visit visit) {
    // Capping first lets callers pass a range that reaches past the end of the text. The visitor
    // gets the range of the attribute run, and setting its stop flag ends the walk.
    text.enumerateAttribute(plat::AttributeKey::Attachment, util_cap_range(text, range), 0,
                            [&](const plat::Value& value, plat::Range range, bool& stop) {
                                if (auto attachment = value.to_object_as<T>())
                                    visit(attachment, range, stop);
                            });
}

template <class T, class Visit> void for_each_attachment(const plat::AttributedString& text, Visit visit) {
    for_each_attachment<T>(text, util_attr_full_range(text), visit);
}

// The casts also accept classes derived from the image and file attachments.
bool is_exportable(const KLPBaseTextAttachment& attachment) {
    return dynamic_cast<const KLPImageTextAttachment*>(&attachment) ||
           dynamic_cast<const KLPFileTextAttachment*>(&attachment);
}

template <class T> bool holds_attachment(const plat::AttributedString& text, plat::Range range) {
    bool found = false;
    // Setting stop along with found ends the walk at the first match, so a long text is not read
    // further than needed.
    for_each_attachment<T>(text, range,
                           [&](const std::shared_ptr<T>&, plat::Range, bool& stop) { stop = found = true; });
    return found;
}

bool holds_exportable(const plat::AttributedString& text, plat::Range range) {
    bool found = false;
    for_each_attachment<KLPBaseTextAttachment>(
        text, range, [&](const std::shared_ptr<KLPBaseTextAttachment>& attachment, plat::Range, bool& stop) {
            // Each attachment overwrites found, which is only correct because the walk stops at
            // the first true: with a rule followed by an image it goes false, then true, and ends
            // there.
            stop = found = is_exportable(*attachment);
        });
    return found;
}

// Every view-drawn attachment of the range, with the text view.
template <class Action>
void for_each_view_attachment(KLPTextViewProtocol& text_view, plat::Range range, Action act) {
    const auto storage = text_view.klp_textStorage();
    if (!storage)
        return;
    for_each_attachment<KLPViewTextAttachmentProtocol>(
        *storage, range,
        [&](const std::shared_ptr<KLPViewTextAttachmentProtocol>& attachment, plat::Range, bool&) {
            act(*attachment);
        });
}

// Takes what follows the last dot, in lower case: "Photo.PNG" gives "png" and "a.tar.gz" gives
// "gz". A name without a dot gives an empty string, which matches none of the known kinds.
QString extension_of(const QUrl& url) {
    return QFileInfo(url.path()).suffix().toLower();
}

// The copy of an imported file in the temporary folder, under the file's own
// name, made afresh; the file itself when it already is that copy.
plat::Result<QString> import_copy(const QString& path, bool* copied) {
    *copied = false;
    const plat::Result<QString> temporary = plat::Folders::temporary_directory();
    if (!temporary)
        return temporary.error();
    const QFileInfo info(path);
    const QString copy = QDir(temporary.value()).filePath(info.fileName());
    // This must come before the removal below: if the source already is the temporary file,
    // removing the "old copy" would delete the source itself. The copied flag stays false here, so
    // the caller does not delete the file afterwards either.
    if (QFileInfo(copy).absoluteFilePath() == info.absoluteFilePath())
        return path;
    (void)plat::FileManager::remove_item(copy);
    // The flag is set only after the copy succeeded, since it tells the caller that there is a
    // file to clean up.
    if (const plat::Result<void> done = plat::FileManager::copy_item(path, copy); !done)
        return done.error();
    *copied = true;
    return copy;
}

// Text read as UTF-8; nothing when the bytes are not UTF-8.
std::optional<QString> utf8_text(const QByteArray& bytes) {
    // Bad bytes are reported instead of being passed on as replacement characters. Empty input is
    // no error and gives an empty text.
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The reader's error is dropped here, so the import loop reports its own general "cannot be read"
// error in its place.
std::optional<plat::AttributedString> from_rich(plat::Result<plat::MutableAttributedString> read) {
    if (!read)
        return std::nullopt;
    return plat::AttributedString(read.value());
}

// What an imported file that is no picture becomes; nothing when its kind
// was known but the file could not be read or converted.
std::optional<plat::AttributedString> imported_text(const std::shared_ptr<plat::FileWrapper>& wrapper,
                                                    const QString& extension,
                                                    const plat::AttributeDictionary& attributes) {
    // The fallback for kinds that have no conversion: one attachment character that holds the
    // whole wrapper.
    const auto card = [&] {
        return plat::AttributedString::attributedStringWithAttachment(
            std::make_shared<KLPFileTextAttachment>(wrapper), attributes);
    };
    const plat::FileWrapper& file = *wrapper;
    // A folder can also be named "notes.txt" or "page.html"; those kinds need file contents, so a
    // folder gives nothing and counts as a failure.
    const bool regular = file.is_regular_file();
    if (extension == QLatin1String("txt") || extension == QLatin1String("md")) {
        if (!regular)
            return std::nullopt;
        // When a reader is installed its answer is final: if it returns nothing, the plain-text
        // route below is not tried.
        if (extension == QLatin1String("md"))
            if (const auto reader = KLPAttachmentHooks::import_reader(extension))
                return reader(file, attributes);
        // Markdown without its reader comes in as its plain text.
        const auto text = utf8_text(file.regular_file_contents());
        return text ? std::optional(plat::AttributedString(*text, attributes)) : std::nullopt;
    }
    // The RTF and HTML branches bring the styling found in the file and do not use the caller's
    // attributes, unlike plain text and cards.
    if (extension == QLatin1String("rtf"))
        return regular ? from_rich(plat::read_rtf(file.regular_file_contents())) : std::nullopt;
    // An RTFD is a folder whose text is stored in TXT.rtf. If that entry is missing or is not a
    // regular file, the import fails.
    if (extension == QLatin1String("rtfd")) {
        const auto body = file.file_wrappers().value(QStringLiteral("TXT.rtf"));
        return body && body->is_regular_file() ? from_rich(plat::read_rtf(body->regular_file_contents()))
                                               : std::nullopt;
    }
    if (extension == QLatin1String("html") || extension == QLatin1String("xhtml") ||
        extension == QLatin1String("htm"))
        return regular ? from_rich(plat::read_html(file.regular_file_contents())) : std::nullopt;
    // There is no regular-file check here because a TextBundle may be a folder; the reader gets
    // the wrapper as it is and has to cope with both.
    if (extension == QLatin1String("docx") || extension == QLatin1String("doc") ||
        extension == QLatin1String("odt") || extension == QLatin1String("textbundle")) {
        // Until a reader for the kind is installed the file is kept as a card.
        if (const auto reader = KLPAttachmentHooks::import_reader(extension))
            return reader(file, attributes);
        return card();
    }
    // Other kinds, PDF among them, are kept as a card and therefore do not fail at this point.
    return card();
}

} // namespace

bool KLPTextAttachmentHelper::doc_has_exportable_attachments(const plat::AttributedString& text) {
    return holds_exportable(text, util_attr_full_range(text));
}

QList<std::shared_ptr<KLPBaseTextAttachment>>
KLPTextAttachmentHelper::doc_exportable_attachments(const plat::AttributedString& text) {
    QList<std::shared_ptr<KLPBaseTextAttachment>> found;
    for_each_attachment<KLPBaseTextAttachment>(
        text, [&](const std::shared_ptr<KLPBaseTextAttachment>& attachment, plat::Range, bool&) {
            // The walk covers every attachment type, so images and files land in one list in their
            // order in the text; two typed walks would group them by type.
            if (is_exportable(*attachment))
                found.append(attachment);
        });
    return found;
}

QList<std::shared_ptr<KLPImageTextAttachment>>
KLPTextAttachmentHelper::doc_image_attachments(const plat::AttributedString& text) {
    QList<std::shared_ptr<KLPImageTextAttachment>> found;
    for_each_attachment<KLPImageTextAttachment>(text,
                                                [&](const std::shared_ptr<KLPImageTextAttachment>& attachment,
                                                    plat::Range, bool&) { found.append(attachment); });
    return found;
}

plat::Range
KLPTextAttachmentHelper::attachment_range(const plat::AttributedString& text,
                                          const std::shared_ptr<plat::TextAttachment>& attachment) {
    plat::Range found{0, 0};
    if (!attachment)
        return found;
    for_each_attachment<plat::TextAttachment>(
        text, [&](const std::shared_ptr<plat::TextAttachment>& candidate, plat::Range range, bool& stop) {
            // Compares pointers, so another attachment with equal contents does not match.
            if (candidate == attachment) {
                // The length is set to 1 because an attachment occupies one character. It also
                // separates the results: {0, 1} is an attachment at the very start, {0, 0} means
                // not found.
                found = {range.location, 1};
                stop = true;
            }
        });
    return found;
}

plat::AttributedString
KLPTextAttachmentHelper::attributedStringLine(const plat::AttributeDictionary& attributes) {
    return plat::AttributedString::attributedStringWithAttachment(std::make_shared<KLPLineTextAttachment>(),
                                                                  attributes);
}

plat::AttributedString KLPTextAttachmentHelper::attributedString(const QList<QUrl>& urls,
                                                                 const plat::AttributeDictionary& attributes,
                                                                 plat::Error* error) {
    // With import off the loop returns after the first file it can take, and it reads the file in
    // place without a temporary copy.
    return attributedString_import(urls, false, attributes, error);
}

plat::AttributedString KLPTextAttachmentHelper::attributedString_paths(
    const QStringList& paths, const plat::AttributeDictionary& attributes, plat::Error* error) {
    return attributedString_paths_import(paths, false, attributes, error);
}

plat::AttributedString
KLPTextAttachmentHelper::attributedString_paths_import(const QStringList& paths, bool import,
                                                       const plat::AttributeDictionary& attributes,
                                                       plat::Error* error, QList<FileFailure>* failures) {
    QList<QUrl> urls;
    // An empty path would become an empty URL, which is not a local file, and would then be
    // reported as a failure; here it is skipped silently.
    for (const QString& path : paths)
        if (!path.isEmpty())
            urls.append(QUrl::fromLocalFile(path));
    return attributedString_import(urls, import, attributes, error, failures);
}

// For a web link, a.txt and b.png, import off reports the link, returns a.txt as a file card and
// never reads b.png. With import on, the link is reported as well, and the result is the text of
// a.txt followed by b.png as an image.
plat::AttributedString
KLPTextAttachmentHelper::attributedString_import(const QList<QUrl>& urls, bool import,
                                                 const plat::AttributeDictionary& attributes,
                                                 plat::Error* error, QList<FileFailure>* failures) {
    plat::MutableAttributedString result;
    bool failed = false;
    // Each file is judged on its own: one that failed never stops the next.
    const auto fail = [&](const QUrl& url, const plat::Error& why, const char* what) {
        KLPLogger::shared().WQMLogError(
            "%s [Line %d] %@ %@ %@",
            {__func__, __LINE__, url.toString(), QString::fromLatin1(what), why.description});
        // Only the first failure is written to error, while failures collects each one. When
        // nothing fails error is left untouched, so a caller that tests it should pass in a fresh
        // one.
        if (error && !failed)
            *error = why;
        failed = true;
        if (failures)
            failures->append({url, why});
    };

    for (const QUrl& url : urls) {
        // toLocalFile gives an empty path for other schemes, so these are turned away before any
        // file access.
        if (!url.isLocalFile()) {
            fail(url, KLPErrorUtilities::KLPError(3, url.toString()), "missing filewrapper");
            continue;
        }
        QString path = url.toLocalFile();
        bool copied = false;
        if (import) {
            plat::Result<QString> copy = import_copy(path, &copied);
            if (!copy) {
                fail(url, copy.error(), "copyItemAtURL");
                continue;
            }
            path = copy.value();
        }
        // The copy is removed before the result is checked, so it also disappears when reading
        // failed.
        auto read = plat::FileWrapper::read(path);
        if (copied) // the wrapper holds what it read
            (void)plat::FileManager::remove_item(path);
        if (!read) {
            fail(url, read.error(), "missing filewrapper");
            continue;
        }
        const std::shared_ptr<plat::FileWrapper> wrapper = std::move(read).value();
        // The name is taken from the URL the caller gave, so that the wrapper carries the source
        // file's name and not one derived from the temporary path.
        if (copied)
            wrapper->set_preferred_filename(QFileInfo(url.toLocalFile()).fileName());
        const QString extension = extension_of(url);

        std::optional<plat::Image> image;
        // The contents decide, not the extension: picture data in a file called "x.txt" becomes an
        // image. PDF is the exception, ruled out by extension so that it stays a file. Folders
        // have no contents to decode and are skipped.
        if (wrapper->is_regular_file() && extension != QLatin1String("pdf"))
            if (auto made = plat::Image::from_data(wrapper->regular_file_contents()))
                image = std::move(made).value();
        if (image) {
            result.appendAttributedString(plat::AttributedString::attributedStringWithAttachment(
                std::make_shared<KLPImageTextAttachment>(wrapper, *image), attributes));
            // Dropping several files inserts the first one only.
            if (!import)
                return result;
            continue;
        }
        // Dropped files are not converted; even a text file goes in as a card, and the loop ends
        // with it.
        if (!import) {
            result.appendAttributedString(plat::AttributedString::attributedStringWithAttachment(
                std::make_shared<KLPFileTextAttachment>(wrapper), attributes));
            return result;
        }
        // An empty text file still gives a value, just an empty text, so it adds nothing and is
        // not a failure; only a missing value is reported.
        if (const auto text = imported_text(wrapper, extension, attributes))
            result.appendAttributedString(*text);
        else
            fail(url,
                 KLPErrorUtilities::KLPError(
                     3, plat::format("%@ cannot be read", {QFileInfo(url.path()).fileName()})),
                 "cannot convert");
    }
    return result;
}

// MARK: Text views

const QStringList& KLPTextAttachmentHelper::custom_attributes() {
    return KLPTextAttributes::block_keys();
}

// Meant for commands that refuse to run: the sound tells the user why nothing happened. Use
// has_attachments for a silent check.
bool KLPTextAttachmentHelper::check_has_attachment(KLPTextViewProtocol& text_view, plat::Range range) {
    return check_has_attachment_play_sound(text_view, range, true);
}

bool KLPTextAttachmentHelper::check_has_attachment_play_sound(KLPTextViewProtocol& text_view,
                                                              plat::Range range, bool play_sound) {
    const bool found = has_attachments(text_view, range);
    if (found && play_sound)
        KLPAudioManager::util_failed_sound();
    return found;
}

bool KLPTextAttachmentHelper::has_custom_attributes(KLPTextViewProtocol& text_view, plat::Range range) {
    return has_custom_attributes_play_sound(text_view, range, true);
}

bool KLPTextAttachmentHelper::has_custom_attributes_play_sound(KLPTextViewProtocol& text_view,
                                                               plat::Range range, bool play_sound) {
    const auto storage = text_view.klp_textStorage();
    // Without storage the answer is false and no sound is played.
    const bool found = storage && util_has_attributes(*storage, custom_attributes(), range);
    if (found && play_sound)
        KLPAudioManager::util_failed_sound();
    return found;
}

bool KLPTextAttachmentHelper::has_attachments(KLPTextViewProtocol& text_view, plat::Range range) {
    const auto storage = text_view.klp_textStorage();
    // Matches KLPViewTextAttachment, whereas the clean-up functions below visit whatever
    // implements KLPViewTextAttachmentProtocol. A change to one type test does not reach the
    // other.
    return storage && holds_attachment<KLPViewTextAttachment>(*storage, range);
}

plat::Range
KLPTextAttachmentHelper::attachment_range(KLPTextViewProtocol& text_view,
                                          const std::shared_ptr<plat::TextAttachment>& attachment) {
    const auto storage = text_view.klp_textStorage();
    return storage ? attachment_range(*storage, attachment) : plat::Range{0, 0};
}

bool KLPTextAttachmentHelper::has_exportable_attachments(KLPTextViewProtocol& text_view) {
    const auto storage = text_view.klp_textStorage();
    return storage && doc_has_exportable_attachments(*storage);
}

bool KLPTextAttachmentHelper::has_exportable_attachments_range(KLPTextViewProtocol& text_view,
                                                               plat::Range range) {
    const auto storage = text_view.klp_textStorage();
    return storage && holds_exportable(*storage, range);
}

// Has to run while the range still holds its old text: the attachments are found through the
// storage, so once their characters are replaced this walk can no longer reach their views. Only
// this text view is passed on.
void KLPTextAttachmentHelper::util_check_delete_attachment_views(KLPTextViewProtocol& text_view,
                                                                 plat::Range editedRange) {
    for_each_view_attachment(text_view, editedRange, [&](KLPViewTextAttachmentProtocol& attachment) {
        attachment.klp_clean_view(&text_view);
    });
}

void KLPTextAttachmentHelper::util_invalidate_attachments_views(KLPTextViewProtocol& text_view,
                                                                plat::Range editedRange) {
    for_each_view_attachment(text_view, editedRange, [&](KLPViewTextAttachmentProtocol& attachment) {
        attachment.klp_invalidate_view(&text_view);
    });
}

// MARK: Inserting

bool KLPTextAttachmentHelper::util_insert_attachment(KLPTextViewProtocol& text_view,
                                                     const plat::AttributedString& text, plat::Range range,
                                                     const QString& name, KLPActionType action_type,
                                                     bool keep_range_text) {
    const auto storage = text_view.klp_textStorage();
    if (!storage)
        return false;
    // Capped once at the top, so the undo record and the replacement work with the same range.
    range = util_cap_range(*storage, range);
    // What is replaced is what the undo record puts back: nothing when the
    // range's text stays.
    if (keep_range_text)
        range.length = 0;
    // The recorder is called before the replacement, while the storage still holds the text about
    // to go and the range still refers to it. If no recorder is installed, the edit takes place
    // without an undo record.
    if (const auto recorder = KLPAttachmentHooks::undo_recorder())
        recorder->util_undo(text_view, KLPLocalizedString(name), action_type, text, range);
    const auto batch = plat::editing_batch(*storage);
    // For a range of {5, 3}, three characters are replaced by the new text. With keep_range_text
    // the range has become {5, 0}, so the text goes in at 5 and those three characters follow it.
    // The batch object lives until the function returns and so encloses this edit.
    storage->replaceCharactersInRange(range, text);
    return true;
}

std::optional<plat::Range> KLPTextAttachmentHelper::util_command_range(KLPTextViewProtocol& text_view) {
    plat::Range range = text_view.klp_selected_content();
    if (range.length == 0)
        range = text_view.klp_selected_line_range();
    // This call plays the failure sound itself, so a caller that gets nothing back should just
    // return.
    if (has_custom_attributes(text_view, range))
        return std::nullopt;
    return range;
}

plat::AttributeDictionary KLPTextAttachmentHelper::util_marked_attributes(KLPTextViewProtocol& text_view,
                                                                          const QString& mark) {
    // Works on a copy, so the mark does not leak into the view's own typing attributes.
    plat::AttributeDictionary attributes = text_view.original_typing_attributes();
    if (!mark.isEmpty())
        attributes.insert(mark, 1);
    return attributes;
}

void KLPTextAttachmentHelper::util_line(plat::UserInterfaceItem* sender, KLPTextViewProtocol& text_view) {
    (void)sender;
    const auto storage = text_view.klp_textStorage();
    if (!storage)
        return;
    plat::Range range = text_view.klp_selected_content();
    if (range.length == 0) {
        range = text_view.klp_selected_line_range();
        // An empty line has length 0; raising it to 1 makes the rule take the place of one
        // character there. At the end of the text no such character exists, so the range has to be
        // capped again afterwards: in a text of 10, {10, 0} becomes {10, 1} and is cut back to
        // {10, 0}.
        range.length = std::max<plat::Index>(range.length, 1);
        range = util_cap_range(*storage, range);
    }
    // Replacing the range would remove a view-drawn attachment along with the text, so the command
    // stops here, before any undo record is made. Block attributes are not checked, unlike in
    // util_command_range.
    if (check_has_attachment(text_view, range))
        return;
    util_insert_attachment(text_view, attributedStringLine(text_view.original_typing_attributes()), range,
                           QStringLiteral("Line"), KLPActionType::line);
}

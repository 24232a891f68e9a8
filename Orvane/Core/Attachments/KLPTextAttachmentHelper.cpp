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
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextStorage.h"

#include <QFileInfo>

namespace {

// Visits the attachments of the range that are T, in text order.
template <class T, class Visit>
void for_each_attachment(const plat::AttributedString& text, plat::Range range, Visit visit) {
    text.enumerateAttribute(plat::AttributeKey::Attachment, util_cap_range(text, range), 0,
                            [&](const plat::Value& value, plat::Range range, bool& stop) {
                                if (auto attachment = value.to_object_as<T>())
                                    visit(attachment, range, stop);
                            });
}

template <class T, class Visit> void for_each_attachment(const plat::AttributedString& text, Visit visit) {
    for_each_attachment<T>(text, util_attr_full_range(text), visit);
}

bool is_exportable(const KLPBaseTextAttachment& attachment) {
    return dynamic_cast<const KLPImageTextAttachment*>(&attachment) ||
           dynamic_cast<const KLPFileTextAttachment*>(&attachment);
}

template <class T> bool holds_attachment(const plat::AttributedString& text, plat::Range range) {
    bool found = false;
    for_each_attachment<T>(text, range,
                           [&](const std::shared_ptr<T>&, plat::Range, bool& stop) { stop = found = true; });
    return found;
}

bool holds_exportable(const plat::AttributedString& text, plat::Range range) {
    bool found = false;
    for_each_attachment<KLPBaseTextAttachment>(
        text, range, [&](const std::shared_ptr<KLPBaseTextAttachment>& attachment, plat::Range, bool& stop) {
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

// One file as attachment text, or the reason it could not be read.
plat::Result<plat::AttributedString> take_in(const QUrl& url, const plat::AttributeDictionary& attributes) {
    if (!url.isLocalFile())
        return KLPErrorUtilities::KLPError(3, url.toString());
    const QString path = url.toLocalFile();
    auto read = plat::FileWrapper::read(path);
    if (!read)
        return read.error();
    std::shared_ptr<plat::FileWrapper> wrapper = std::move(read).value();
    std::shared_ptr<plat::TextAttachment> attachment;
    if (wrapper->is_regular_file() && QFileInfo(path).suffix().toLower() != QLatin1String("pdf")) {
        auto image = plat::Image::from_data(wrapper->regular_file_contents());
        if (image)
            attachment = std::make_shared<KLPImageTextAttachment>(wrapper, std::move(image).value());
    }
    if (!attachment)
        attachment = std::make_shared<KLPFileTextAttachment>(wrapper);
    return plat::AttributedString::attributedStringWithAttachment(attachment, attributes);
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
            if (candidate == attachment) {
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
    plat::MutableAttributedString result;
    bool failed = false;
    for (const QUrl& url : urls) {
        auto taken = take_in(url, attributes);
        if (taken) {
            // Without importing, the first image or file is the answer:
            // dropping several files inserts the first one only.
            result.appendAttributedString(taken.value());
            break;
        }
        KLPLogger::shared().WQMLogError("%s [Line %d] %@ missing filewrapper %@",
                                        {__func__, __LINE__, url.toString(), taken.error().description});
        // Each file is judged on its own: one that failed never stops the next.
        if (error && !failed)
            *error = taken.error();
        failed = true;
    }
    return result;
}

plat::AttributedString KLPTextAttachmentHelper::attributedString_paths(
    const QStringList& paths, const plat::AttributeDictionary& attributes, plat::Error* error) {
    QList<QUrl> urls;
    for (const QString& path : paths)
        if (!path.isEmpty())
            urls.append(QUrl::fromLocalFile(path));
    return attributedString(urls, attributes, error);
}

// MARK: Text views

const QStringList& KLPTextAttachmentHelper::custom_attributes() {
    return KLPTextAttributes::block_keys();
}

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
    const bool found = storage && util_has_attributes(*storage, custom_attributes(), range);
    if (found && play_sound)
        KLPAudioManager::util_failed_sound();
    return found;
}

bool KLPTextAttachmentHelper::has_attachments(KLPTextViewProtocol& text_view, plat::Range range) {
    const auto storage = text_view.klp_textStorage();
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
                                                     const QString& name, unsigned action_type,
                                                     bool keep_range_text) {
    const auto storage = text_view.klp_textStorage();
    if (!storage)
        return false;
    range = util_cap_range(*storage, range);
    // What is replaced is what the undo record puts back: nothing when the
    // range's text stays.
    if (keep_range_text)
        range.length = 0;
    if (const auto recorder = KLPAttachmentHooks::undo_recorder())
        recorder->util_undo(text_view, KLPLocalizedString(name), action_type, text, range);
    const auto batch = plat::editing_batch(*storage);
    storage->replaceCharactersInRange(range, text);
    return true;
}

std::optional<plat::Range> KLPTextAttachmentHelper::util_command_range(KLPTextViewProtocol& text_view) {
    plat::Range range = text_view.klp_selected_content();
    if (range.length == 0)
        range = text_view.klp_selected_line_range();
    if (has_custom_attributes(text_view, range))
        return std::nullopt;
    return range;
}

plat::AttributeDictionary KLPTextAttachmentHelper::util_marked_attributes(KLPTextViewProtocol& text_view,
                                                                          const QString& mark) {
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
        range.length = std::max<plat::Index>(range.length, 1);
        range = util_cap_range(*storage, range);
    }
    if (check_has_attachment(text_view, range))
        return;
    util_insert_attachment(text_view, attributedStringLine(text_view.original_typing_attributes()), range,
                           QStringLiteral("Line"), 93);
}

#include "Orvane/Core/Attachments/KLPTextAttachmentHelper.h"

#include "Orvane/Core/Attachments/KLPFileTextAttachment.h"
#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Attachments/KLPLineTextAttachment.h"
#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/MutableAttributedString.h"

#include <QFileInfo>

namespace {

// Visits the attachments of the text that are T, in text order.
template <class T, class Visit> void for_each_attachment(const plat::AttributedString& text, Visit visit) {
    text.enumerateAttribute(plat::AttributeKey::Attachment, {0, text.length()}, 0,
                            [&](const plat::Value& value, plat::Range range, bool& stop) {
                                if (auto attachment = value.to_object_as<T>())
                                    visit(attachment, range, stop);
                            });
}

bool is_exportable(const KLPBaseTextAttachment& attachment) {
    return dynamic_cast<const KLPImageTextAttachment*>(&attachment) ||
           dynamic_cast<const KLPFileTextAttachment*>(&attachment);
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
    bool found = false;
    for_each_attachment<KLPBaseTextAttachment>(
        text, [&](const std::shared_ptr<KLPBaseTextAttachment>& attachment, plat::Range, bool& stop) {
            stop = found = is_exportable(*attachment);
        });
    return found;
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
            result.appendAttributedString(taken.value());
            continue;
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

#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Range.h"
#include "Platform/Text/AttributedString.h"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <memory>

class KLPBaseTextAttachment;
class KLPImageTextAttachment;

// Questions about the attachments of a text, the rule's text, and the
// intake of files as attachments.
class KLPTextAttachmentHelper {
public:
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

    // The files one after another, one attachment character each, carrying
    // `attributes`: readable image data other than PDF becomes an image
    // attachment, anything else a file attachment holding the file. A file
    // that cannot be read is logged, left out, and reported through `error`
    // (the first such failure); the others are still taken in. Empty when no
    // file could be taken in. Only local files are read; nothing is fetched.
    static plat::AttributedString attributedString(const QList<QUrl>& urls,
                                                   const plat::AttributeDictionary& attributes,
                                                   plat::Error* error);
    // The same for file paths; empty paths are left out.
    static plat::AttributedString attributedString_paths(const QStringList& paths,
                                                         const plat::AttributeDictionary& attributes,
                                                         plat::Error* error);
};

/*
 * Shows a picture in the note's text, scaled to the container's width and a height limit. The
 * wrapper's bytes are decoded into the attachment's image; measuring the bounds scales that image
 * and stores the result in the text view's record, from which the view's frame later takes its
 * height, so measuring has to come before framing. An image subview does the drawing. Copying
 * prefers the file's own bytes to a new encoding, and loading an archive decodes the picture again
 * from the wrapper.
 */
#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"

#include "Orvane/Core/Attachments/KLPAttachmentHostView.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Themes/KLPOrvaneEngine.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/TextContainer.h"
#include "Platform/UI/TextView.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>

#include <cmath>

namespace {

const plat::ClassRegistration<KLPImageTextAttachment> kImage(QStringLiteral("KLPImageTextAttachment"));
const plat::ClassRegistration<KLPJotDrawTextAttachment> kJotDraw(QStringLiteral("KLPJotDrawTextAttachment"));
const plat::ClassRegistration<KLPSnapshotWebAttachment> kSnapshot(QStringLiteral("KLPSnapshotWebAttachment"));

// Archive keys: renaming one would lose the picture or the strokes of notes already stored.
const QString kImageWrapperKey = QStringLiteral("img_fw");
const QString kStrokeDataKey = QStringLiteral("stroke_datax");

} // namespace

// MARK: KLPImageTextAttachment

KLPImageTextAttachment::KLPImageTextAttachment(std::shared_ptr<plat::FileWrapper> wrapper)
    : KLPViewTextAttachment(wrapper), m_my_filewrapper(std::move(wrapper)) {
    fill_content();
}

KLPImageTextAttachment::KLPImageTextAttachment(std::shared_ptr<plat::FileWrapper> wrapper, plat::Image image)
    : KLPViewTextAttachment(wrapper), m_my_filewrapper(std::move(wrapper)) {
    // The given image is used without decoding the wrapper. Loading from an archive does decode
    // it, so both should hold the same picture.
    setImage(std::move(image));
}

void KLPImageTextAttachment::fill_content() {
    // With no wrapper, a folder or undecodable bytes this stays null, and the null image replaces
    // the earlier one.
    plat::Image picture;
    if (m_my_filewrapper && m_my_filewrapper->is_regular_file()) {
        auto decoded = plat::Image::from_data(m_my_filewrapper->regular_file_contents());
        if (decoded)
            picture = std::move(decoded).value();
    }
    setImage(std::move(picture));
}

// Returns the room taken in the text, which is the full width by the scaled height, while
// result_size, which may be null, receives the picture's own size. An 800 by 600 picture at width
// 400 under a limit of 1000 gives 400 by 300 for both.
plat::Size KLPImageTextAttachment::balanced_scale_size(double width, plat::Size image_size,
                                                       plat::Size* result_size, double max_height) {
    const double H = std::floor(max_height);
    const double w = image_size.width;
    const double h = image_size.height;
    if (w <= 0 || h <= 0) {
        // Nothing to scale: no picture, and no room taken beyond the line.
        if (result_size)
            *result_size = {};
        return {width, 0};
    }
    // Pictures wider than the container shrink in proportion; narrower ones keep their natural
    // size and are not enlarged.
    double s = width < w ? h * width / w : h;
    plat::Size result{std::min(width, w), s};
    if (s > H) {
        // Dividing by f gives the width after the first shrink, which is then scaled by H / s. For
        // 800 by 600 at width 400 and a limit of 200, s is 300 and f is 2, so the picture becomes
        // 400 * 200 / 300, about 266.7, by 200, and the room 400 by 200.
        const double f = width < w ? w / width : 1;
        result = {w / f * H / s, H};
        s = H;
    }
    if (result_size)
        *result_size = result;
    return {width, s};
}

plat::Rect KLPImageTextAttachment::attachmentBoundsForTextContainer(const plat::TextContainer* textContainer,
                                                                    plat::Rect proposedLineFragment,
                                                                    plat::Point glyphPosition,
                                                                    plat::Index characterIndex) {
    if (!textContainer)
        return KLPViewTextAttachment::attachmentBoundsForTextContainer(textContainer, proposedLineFragment,
                                                                       glyphPosition, characterIndex);
    plat::Size result;
    const plat::Size bounds = balanced_scale_size(textContainer->size().width, image().size(), &result,
                                                  KLPOrvaneEngine::shared().image_height());
    // Measuring has a side effect: the character index and picture size are kept in this text
    // view's record. Without a suitable text view or a record, the bounds are still returned.
    if (auto* text_view = dynamic_cast<KLPTextViewProtocol*>(textContainer->textView()))
        if (const auto record = klp_attachment_record(*text_view)) {
            record->charIndex = characterIndex;
            record->result_image_size = result;
        }
    // The width is the container's even for a narrow picture, so the attachment fills its line.
    return {0, 0, bounds.width, bounds.height};
}

namespace {

// Returns the first image view among the direct subviews, or null. The host owns it, so the
// pointer must not outlive the subview.
plat::ImageView* image_view_in(KLPViewTextAttachmentView& view) {
    auto* host = dynamic_cast<plat::View*>(&view);
    if (!host)
        return nullptr;
    for (const auto& subview : host->subviews())
        if (auto* image_view = dynamic_cast<plat::ImageView*>(subview.get()))
            return image_view;
    return nullptr;
}

} // namespace

void KLPImageTextAttachment::klp_populate_view(KLPViewTextAttachmentView& view, KLPTextViewProtocol&) {
    auto* host = dynamic_cast<plat::View*>(&view);
    if (!host)
        return;
    auto image_view = std::make_shared<plat::ImageView>(host->bounds());
    image_view->setImage(klp_image());
    host->addSubview(image_view);
}

plat::Rect KLPImageTextAttachment::klp_view_frame(plat::Rect glyph,
                                                  const KLPViewTextAttachmentObject& record) const {
    return {std::floor(glyph.x()), std::floor(glyph.y()), std::floor(glyph.width()),
            std::floor(record.result_image_size.height)};
}

void KLPImageTextAttachment::klp_layout_view(KLPViewTextAttachmentView& view, KLPTextViewProtocol&) {
    auto* host = dynamic_cast<plat::View*>(&view);
    if (plat::ImageView* image_view = image_view_in(view); host && image_view) {
        image_view->setFrame(host->bounds());
        // Asks for a redraw even when the frame has not changed.
        image_view->setNeedsDisplay(true);
    }
}

std::shared_ptr<plat::Menu> KLPImageTextAttachment::klp_menu(const plat::Event& event) {
    auto menu = KLPViewTextAttachment::klp_menu(event);
    menu->addItemWithTitle(QCoreApplication::translate("KLPImageTextAttachment", "Copy Image"),
                           QStringLiteral("copy_image:"), QString());
    return menu;
}

bool KLPImageTextAttachment::klp_perform_action(const QString& action, plat::Window* window) {
    if (action == QLatin1String("copy_image")) {
        copy_image();
        // True means the action was handled here, not that the copy succeeded; copy_image's result
        // is dropped.
        return true;
    }
    return KLPViewTextAttachment::klp_perform_action(action, window);
}

// PNG, JPEG and TIFF files go to the pasteboard byte for byte, so nothing is lost by encoding
// again. Returns false when there is no picture or it can't be encoded.
bool KLPImageTextAttachment::copy_image() {
    QByteArray bytes;
    QString type;
    if (m_my_filewrapper && m_my_filewrapper->is_regular_file()) {
        bytes = m_my_filewrapper->regular_file_contents();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        // The format is read from the contents, so a wrong file extension doesn't matter.
        const QByteArray format = QImageReader::imageFormat(&buffer);
        if (format == "png")
            type = plat::PasteboardType::PNG;
        else if (format == "jpeg")
            type = plat::PasteboardType::JPEG;
        else if (format == "tiff")
            type = plat::PasteboardType::TIFF;
    }
    if (type.isEmpty()) {
        // Another format (or no file): the picture itself, as PNG.
        if (image().is_null())
            return false;
        const auto png = image().png_data();
        if (!png)
            return false;
        bytes = png.value();
        type = plat::PasteboardType::PNG;
    }
    const auto pasteboard = plat::Pasteboard::generalPasteboard();
    // Cleared only once the bytes are ready, so the early returns above leave the user's
    // pasteboard as it was.
    pasteboard->clearContents();
    return pasteboard->setData(bytes, type);
}

void KLPImageTextAttachment::encodeWithCoder(plat::Coder& coder) const {
    KLPViewTextAttachment::encodeWithCoder(coder);
    if (m_my_filewrapper)
        coder.encode_object(kImageWrapperKey, m_my_filewrapper);
}

bool KLPImageTextAttachment::initWithCoder(plat::Coder& coder) {
    if (!KLPViewTextAttachment::initWithCoder(coder))
        return false;
    m_my_filewrapper = coder.decode_object_as<plat::FileWrapper>(kImageWrapperKey);
    // Must follow the decoding of the wrapper, whose contents it reads.
    fill_content();
    return true;
}

// MARK: KLPJotDrawTextAttachment

void KLPJotDrawTextAttachment::encodeWithCoder(plat::Coder& coder) const {
    KLPImageTextAttachment::encodeWithCoder(coder);
    // Tests for null rather than empty, so stroke data that was set but has no bytes is still
    // written.
    if (!m_stroke_data.isNull())
        coder.encode_data(kStrokeDataKey, m_stroke_data);
}

bool KLPJotDrawTextAttachment::initWithCoder(plat::Coder& coder) {
    // The picture is restored first; if that fails, the stroke data is left untouched.
    if (!KLPImageTextAttachment::initWithCoder(coder))
        return false;
    m_stroke_data = coder.decode_data(kStrokeDataKey);
    return true;
}

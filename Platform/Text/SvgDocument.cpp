/*
 * Decodes SVG images by rewriting the document first and rendering the copy. The bytes are
 * measured, inflated if they are gzip, and streamed from an XML reader to a writer that leaves out
 * comments, DTDs, processing instructions and every href that does not point into the document.
 * decode_svg() renders that copy, and decode_if_svg() leads there from an image reader that has
 * recognized the format. A failure at any stage gives no image.
 */
#include "Platform/Text/SvgDocument.h"

#include <QBuffer>
#include <QImageReader>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <zlib.h>

namespace plat {

namespace {

bool is_gzip(const QByteArray& data) {
    return data.startsWith("\x1f\x8b");
}

// The gzip stream in `data` inflated; none when it is damaged or inflates to
// more than MaxSvgBytes.
std::optional<QByteArray> gunzip(const QByteArray& data) {
    // Adding 16 to the window bits makes zlib expect a gzip header. The input size must fit uInt;
    // the caller has compared it with MaxSvgBytes before.
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    QByteArray out;
    char chunk[64 * 1024];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        out.append(chunk, qsizetype(sizeof chunk - stream.avail_out));
        // Tested after each chunk, so a small file that inflates enormously stops at most 64 KiB
        // past the limit. The status set here also fails the test after the loop, even if the
        // stream had just ended.
        if (out.size() > MaxSvgBytes)
            status = Z_MEM_ERROR;
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}

// Returns a view into the argument, so "xlink:href" gives "href" without a copy.
QStringView local_name(QStringView qualified) {
    const qsizetype colon = qualified.lastIndexOf(u':');
    return colon < 0 ? qualified : qualified.mid(colon + 1);
}

// Whether an attribute of an element called `element` may stay: anything
// but an address, and of addresses only a reference into the document.
bool keeps_attribute(QStringView element, const QXmlStreamAttribute& attribute) {
    if (local_name(attribute.qualifiedName()) != u"href")
        return true;
    // An image element loses its href even when it starts with "#"; other elements, such as use,
    // keep that form.
    return element != u"image" && attribute.value().trimmed().startsWith(u'#');
}

} // namespace

bool is_svg_format(const QByteArray& format) {
    const QByteArray lower = format.toLower();
    return lower == "svg" || lower == "svgz";
}

std::optional<QByteArray> self_contained_svg(const QByteArray& data) {
    if (data.size() > MaxSvgBytes)
        return std::nullopt;
    QByteArray text = data;
    if (is_gzip(data)) {
        std::optional<QByteArray> inflated = gunzip(data);
        if (!inflated)
            return std::nullopt;
        text = std::move(*inflated);
    }
    // Namespaces stay unprocessed: prefixes and their declarations are copied
    // as the document spells them, and an href is known by its local name
    // whatever prefix it has.
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(false);
    QByteArray out;
    QXmlStreamWriter writer(&out);
    bool root_seen = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QStringView element = local_name(reader.qualifiedName());
            // Compared by local name, so a root written "svg:svg" passes.
            if (!root_seen && element != u"svg")
                return std::nullopt;
            root_seen = true;
            writer.writeStartElement(reader.qualifiedName().toString());
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                if (keeps_attribute(element, attribute))
                    writer.writeAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
            break;
        }
        case QXmlStreamReader::EndElement:
            writer.writeEndElement();
            break;
        case QXmlStreamReader::Characters:
            if (reader.isCDATA())
                writer.writeCDATA(reader.text().toString());
            else
                writer.writeCharacters(reader.text().toString());
            break;
        case QXmlStreamReader::NoToken:
        case QXmlStreamReader::Invalid:
        case QXmlStreamReader::StartDocument:
        case QXmlStreamReader::EndDocument:
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
        case QXmlStreamReader::ProcessingInstruction:
            break;
        }
    }
    // An error late in the document discards what was already written, so no half document is
    // returned.
    if (reader.hasError() || !root_seen)
        return std::nullopt;
    return out;
}

QImage decode_svg(const QByteArray& data) {
    const std::optional<QByteArray> document = self_contained_svg(data);
    if (!document)
        return {};
    QBuffer buffer;
    buffer.setData(*document);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "svg");
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    // The emptiness test comes first because it keeps the division from having a zero height.
    // Dividing the limit avoids a product of width and height that could overflow int.
    if (size.isValid() && (size.isEmpty() || size.width() > MaxSvgPixels / size.height()))
        return {};
    return reader.read();
}

// No value means the format is not SVG and the caller may decode it otherwise; a null image means
// it is SVG but could not be decoded.
std::optional<QImage> decode_if_svg(QImageReader& reader) {
    if (!is_svg_format(reader.format()))
        return std::nullopt;
    QIODevice* device = reader.device();
    if (!device || (!device->isOpen() && !device->open(QIODevice::ReadOnly)) || !device->reset())
        return QImage();
    // The one extra byte makes an oversized file fail the size test in self_contained_svg()
    // instead of being cut to the limit.
    return decode_svg(device->read(MaxSvgBytes + 1));
}

} // namespace plat

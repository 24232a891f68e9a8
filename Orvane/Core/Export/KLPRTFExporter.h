#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace plat {
class AttributedString;
class FileWrapper;
} // namespace plat

// Writes RTF whose pictures are embedded as PNG data, so that other
// applications show them, and RTFD packages. Stateless; the text handed in
// is already prepared for export.
class KLPRTFExporter {
public:
    // The RTF text. Each picture attachment whose picture can be made is
    // written as "{\*\shppict {\pict \pngblip <hex>}}"; other attachments
    // are left out. A numbered list item's number is written with its dot.
    static QString util_export_advanced_rtf(const plat::AttributedString& text);
    // Upper-case hexadecimal, two digits per byte; empty for empty data.
    static QString hexadecimalRepresentation(const QByteArray& data);
    // An RTFD package named "file.rtfd": "TXT.rtf", which names each picture
    // or file it shows, and those files beside it.
    static std::shared_ptr<plat::FileWrapper> util_export_advanced_rtfd(const plat::AttributedString& text);
};

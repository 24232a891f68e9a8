/*
 * Gets the raw bytes of a note's five files out of a package and lists the classes its archives
 * may hold. package_files takes one of two routes, unzipping in memory or walking a folder, and
 * both give a map from file name to bytes that are still undecoded. Errors made here carry the zip
 * error domain in the folder form too.
 */
#include "Vardelle/Documents/KLPNotePackage.h"

#include "Orvane/Core/Attachments/KLPAttachmentClasses.h"

#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPObject.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/Zip.h"
#include "Platform/Text/AttributedString.h"

namespace KLPNotePackage {

namespace {

plat::Error package_error(plat::ZipError code, const QString& text) {
    return plat::Error(QString::fromLatin1(plat::ZipErrorDomain), int(code), text);
}

} // namespace

const QStringList& file_names() {
    static const QStringList names{ContentName, OutlineName, TagsName, PreferenceName, InfoName};
    return names;
}

// A class missing here makes every note whose text holds it fail to open
// (refused as damaged, never rewritten), so each class that can sit in a
// note's text joins this list.
QSet<QString> content_archive_classes() {
    return KLPObject::model_class_names() | klp_note_text_archive_classes();
}

QSet<QString> model_archive_classes() {
    return KLPObject::model_class_names();
}

plat::Result<QMap<QString, QByteArray>> package_files(const plat::FileWrapper& wrapper, bool zipped) {
    const QSet<QString> names(file_names().cbegin(), file_names().cend());
    if (zipped) {
        if (!wrapper.is_regular_file())
            return package_error(plat::ZipError::Damaged, QStringLiteral("A zipped note must be one file."));
        return plat::unzip_entries(wrapper.regular_file_contents(), names,
                                   {.max_entry_bytes = MaxFileBytes, .max_total_bytes = MaxPackageBytes});
    }
    if (!wrapper.is_directory())
        return package_error(plat::ZipError::Damaged, QStringLiteral("A note package must be a folder."));
    QMap<QString, QByteArray> files;
    qint64 total = 0;
    const auto children = wrapper.file_wrappers();
    for (const QString& name : file_names()) {
        const std::shared_ptr<plat::FileWrapper> child = children.value(name);
        // A missing file is no error here: its name is just left out of the map, so a caller has
        // to check for the files it needs.
        if (!child)
            continue;
        if (!child->is_regular_file())
            return package_error(plat::ZipError::Damaged, QStringLiteral("“%1” is not a file.").arg(name));
        const QByteArray bytes = child->regular_file_contents();
        // Both limits apply after each file. With content at 250 MiB and outline at 80 MiB, each
        // is under 256 MiB, but the total of 330 MiB passes 320, so reading fails at the outline
        // and the error names it.
        total += bytes.size();
        if (bytes.size() > MaxFileBytes || total > MaxPackageBytes)
            return package_error(plat::ZipError::TooLarge, QStringLiteral("“%1” is too large.").arg(name));
        files.insert(name, bytes);
    }
    return files;
}

} // namespace KLPNotePackage

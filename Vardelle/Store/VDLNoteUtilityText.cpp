// A note's title, snippet and list picture, and the note list's sort orders.
#include "Vardelle/Store/VDLNoteUtility.h"

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/CharacterSet.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Foundation/TextLines.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/Text/Image.h"
#include "Vardelle/Store/QVRImageManager.h"
#include "Vardelle/Store/VDLNote.h"

#include <QDir>
#include <QFileInfo>

#include <functional>

namespace {

constexpr char16_t kAttachmentCharacter = u'\uFFFC';
constexpr plat::Index kTitleLength = 30;
// The snippet takes the non-blank lines after the title's, up to the tenth.
constexpr int kSnippetEndLine = 11;

QString trimmed(const QString& text) {
    static const plat::CharacterSet spaces = plat::CharacterSet::whitespace();
    return plat::trimmed(text, spaces);
}

QString without_leading_dash(const QString& text) {
    return text.startsWith(u'-') ? text.mid(1) : text;
}

// Calls `visit` with each line of the text that is not blank once its
// attachments and outer spaces and tabs are taken out, in that form; stops
// when it answers false. Only the lines visited are read: a title and a
// snippet come from the first lines, and a long note is saved often.
void each_filled_line(const plat::AttributedString& text, const std::function<bool(const QString&)>& visit) {
    const QString& whole = text.string();
    plat::enumerate_lines(whole, [&](plat::Range contents) {
        QString line = whole.mid(contents.location, contents.length);
        line.remove(QChar(kAttachmentCharacter));
        line = trimmed(line);
        return line.isEmpty() || visit(line);
    });
}

} // namespace

QString raw_value(notes_sort sort) {
    switch (sort) {
    case notes_sort::date_modified:
        return QStringLiteral("modified");
    case notes_sort::date_created:
        return QStringLiteral("created");
    case notes_sort::title:
        return QStringLiteral("title");
    }
    return {};
}

std::optional<notes_sort> notes_sort_from_raw(const QString& raw) {
    for (notes_sort sort : {notes_sort::date_modified, notes_sort::date_created, notes_sort::title}) {
        if (raw_value(sort) == raw)
            return sort;
    }
    return std::nullopt;
}

QString VDLNoteUtility::note_title_from_text(const plat::AttributedString& text) {
    QString title;
    each_filled_line(text, [&](const QString& line) {
        title = plat::grapheme_count(line) > kTitleLength
                    ? plat::grapheme_prefix(line, kTitleLength) + QStringLiteral("...")
                    : line;
        return false;
    });
    title = without_leading_dash(title);
    if (title.isEmpty())
        return plat::Bundle::named(QStringLiteral("Vardelle"))
            .localized_string(QStringLiteral("***"), QStringLiteral("***"));
    return trimmed(title);
}

QString VDLNoteUtility::note_snippet_from_text(const plat::AttributedString& text) {
    QString snippet;
    int count = 0;
    each_filled_line(text, [&](const QString& line) {
        ++count;
        if (count == 1)
            return true;
        if (count == kSnippetEndLine)
            return false;
        snippet += without_leading_dash(line) + u' ';
        return true;
    });
    snippet = without_leading_dash(trimmed(snippet));
    return snippet.isEmpty() ? QStringLiteral("") : trimmed(snippet);
}

QString VDLNoteUtility::thumbnail_cache_key(const QString& zguid) {
    return QStringLiteral("thumb_") + zguid;
}

std::optional<plat::Image> VDLNoteUtility::note_thumbnail(const VDLNote& note) {
    const QString zguid = note.zguid();
    if (zguid.isEmpty())
        return std::nullopt;
    QVRImageCache& cache = QVRImageManager::shared().simple_image_cache();
    const QString key = thumbnail_cache_key(zguid);
    if (auto cached = cache.object_for_key(key))
        return cached;
    // Reading creates nothing: a note without folder has no picture.
    const QString folder = note_folder_path(zguid);
    if (folder.isEmpty())
        return std::nullopt;
    const QString path = QDir(folder).filePath(QStringLiteral("thumb.png"));
    if (!QFileInfo::exists(path))
        return std::nullopt;
    plat::Result<plat::Image> image = plat::Image::from_file(path);
    if (!image || image.value().is_null())
        return std::nullopt;
    cache.set_object(image.value(), key);
    return image.value();
}

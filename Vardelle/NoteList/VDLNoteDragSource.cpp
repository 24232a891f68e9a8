/*
 * Carries notes out of the list by drag. begin_drag gives each note a pasteboard item that holds
 * only its guid and title up front; text and file are made in callbacks when a receiver asks, from
 * the info object the callbacks share. The file path goes through write_promised_file, which
 * queues a copy on write_queue and blocks until it is done. The table is remembered weakly from
 * the start of a drag, so that draggingSessionEnded can put its drag state back, also when no
 * session came about.
 */
#include "Vardelle/NoteList/VDLNoteDragSource.h"

#include "Orvane/Core/Export/KLPExportHelper.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Dispatch/Operation.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Text/Font.h"
#include "Platform/UI/BezierPath.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/View.h"
#include "Vardelle/Documents/VDLNoteExportSource.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Shell/QVRStringHelpers.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/ViewKit/TNDTableView.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

// The error a missing file gives, as the system's file errors read.
const QString kCocoaErrorDomain = QStringLiteral("NSCocoaErrorDomain");
constexpr int kFileNoSuchFile = 4;
// Longest file name most Linux file systems take, in bytes.
constexpr int kFileNameBytes = 255;
const QString kExtension = QStringLiteral("kelpin");

constexpr double kImageWidth = 249;
constexpr double kImageHeight = 63;

// Lets a closure run as a queue operation. The closure must not be empty: calling an empty
// std::function throws.
class BlockOperation : public plat::Operation {
public:
    explicit BlockOperation(std::function<void()> work) : m_work(std::move(work)) {}
    void main() override { m_work(); }

private:
    std::function<void()> m_work;
};

// Falls back to the system font, bold or regular as asked, when the named font can't be found, so
// drawing gets a font either way.
plat::Font font_or(const char* name, double size, bool bold) {
    if (auto font = plat::Font::named(QString::fromLatin1(name), size))
        return *font;
    return bold ? plat::Font::bold_system(size) : plat::Font::system(size);
}

// The longest start of `text` whose UTF-8 form takes at most `bytes` bytes,
// cut between code points.
QString cut_to_bytes(const QString& text, int bytes) {
    if (text.toUtf8().size() <= bytes)
        return text;
    QString kept;
    int used = 0;
    // Stops at the first code point that doesn't fit, even if a later, shorter one would, so the
    // result stays a true start of the text. With a limit of 4, "aé€" counts 1, then 3 bytes; the
    // euro sign would make 6, so "aé" is kept.
    for (qsizetype i = 0; i < text.size();) {
        // A character beyond the basic plane is two UTF-16 units; taken singly, each half would be
        // measured and cut as broken text.
        const qsizetype step = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString chunk = text.mid(i, step);
        const int size = int(chunk.toUtf8().size());
        if (used + size > bytes)
            break;
        kept += chunk;
        used += size;
        i += step;
    }
    return kept;
}

} // namespace

// ---------------------------------------------------------------- info

VDLNoteDragInfo::VDLNoteDragInfo(QString zguid_, QString title_, std::optional<QUrl> note_url_)
    : zguid(std::move(zguid_)), title(std::move(title_)), note_url(std::move(note_url_)) {}

std::shared_ptr<VDLNoteExportSource> VDLNoteDragInfo::export_source() {
    // The flag, not the pointer, records that the question was settled, so a missing note_url is
    // also looked at just once.
    if (!m_export_made) {
        m_export_made = true;
        if (note_url)
            m_export = std::make_shared<VDLNoteExportSource>(*note_url);
    }
    return m_export;
}

QByteArray VDLNoteDragItem::property_list_for_type(VDLNoteDragInfo& info, const QString& type) {
    // Answered before the export source is touched, so asking for the guid opens no document.
    if (type == plat::PasteboardType::NoteGuid)
        return info.zguid.toUtf8();
    auto source = info.export_source();
    // Empty bytes are the answer for each dead end here: no document path, a document that gave no
    // text, or a type that isn't listed below.
    if (!source)
        return {};
    source->load();
    if (!source->text)
        return {};
    // The Markdown exporter decides from a link's address alone whether it
    // shows a picture: a dragged note never makes a network request.
    if (type == plat::PasteboardType::Markdown)
        return KLPExportHelper::util_export_markdown(*source->text);
    if (type == plat::PasteboardType::String)
        return KLPExportHelper::util_export_text(*source->text, source->typing_attributes);
    if (type == plat::PasteboardType::RTF)
        return KLPExportHelper::util_export_rtf(*source->text, source->typing_attributes);
    return {};
}

// ---------------------------------------------------------------- source

VDLNoteDragSource::VDLNoteDragSource() : write_queue("com.morvell.note.drag.write") {
    // One copy at a time, in the order they were queued.
    write_queue.set_max_concurrent_operation_count(1);
}

VDLNoteDragSource::~VDLNoteDragSource() {
    // Queued copies finish, and their completions run, before the members are destroyed.
    write_queue.wait_until_all_operations_are_finished();
}

// Copies what the drag needs out of the note, so the pasteboard callbacks work later without
// touching the note object.
std::shared_ptr<VDLNoteDragInfo> VDLNoteDragSource::drag_info_for(const VDLNote& note) {
    const QString zguid = note.zguid();
    // The document's path is named without creating the note's folder: a
    // drag only reads.
    std::optional<QUrl> url;
    // An empty zguid still needs some path component, so the literal "zguid" stands in for it; the
    // info itself keeps the empty value.
    const QString path =
        VDLNoteUtility::note_document_path(zguid.isEmpty() ? QStringLiteral("zguid") : zguid);
    if (!path.isEmpty())
        url = QUrl::fromLocalFile(path);
    return std::make_shared<VDLNoteDragInfo>(zguid, note.title(), url);
}

// The text provider owns the info by shared pointer and doesn't need this source, so text can
// still be supplied after the source is gone. The file provider does need it, for the queue, and
// holds it weakly: a lingering pasteboard item doesn't keep the source alive. weak_from_this works
// only if the source is itself owned by a shared_ptr; otherwise the file answer is empty.
std::shared_ptr<plat::PasteboardItem>
VDLNoteDragSource::make_item(const std::shared_ptr<VDLNoteDragInfo>& info) {
    auto item = std::make_shared<plat::PasteboardItem>();
    item->setString(info->zguid, plat::PasteboardType::NoteGuid);
    (void)item->setDataProvider(
        [info](const QString& type) { return VDLNoteDragItem::property_list_for_type(*info, type); },
        {plat::PasteboardType::RTF, plat::PasteboardType::Markdown, plat::PasteboardType::String});
    // A file manager receives a copy of the note's document, written when
    // it asks for the file.
    std::weak_ptr<VDLNoteDragSource> weak = weak_from_this();
    (void)item->setDataProvider(
        [weak, info](const QString&) -> QByteArray {
            // The locked pointer keeps the source, and with it the queue, alive for the whole
            // blocking copy.
            auto self = weak.lock();
            const QString path = self ? self->write_promised_file(info) : QString();
            // Receivers expect a file URL in encoded form, so a space in the name travels as %20.
            return path.isEmpty() ? QByteArray() : QUrl::fromLocalFile(path).toEncoded();
        },
        {plat::PasteboardType::FileURL});
    return item;
}

bool VDLNoteDragSource::begin_drag(const QList<std::shared_ptr<VDLNote>>& notes,
                                   const std::shared_ptr<TNDTableView>& table, const TNDEvent& event) {
    if (notes.isEmpty() || !event.view)
        return false;
    // Has to come before drag_info_for reads the titles below, so that changes saved here are in
    // what is dragged.
    if (will_begin)
        will_begin(notes);
    // Set before the session is started, because the failure branch below relies on it to reach
    // the table.
    table_view = table;
    const DragImage image = drag_image(notes, dark_mode);
    const plat::Point p = event.view->convertPoint_fromView(event.ns_event.locationInWindow(), nullptr);
    // Places the card so that the pointer sits 22 points in from its left edge and halfway down:
    // for a pointer at (100, 100) the frame starts at (78, 68.5).
    const plat::Rect frame{p.x - 22, p.y - kImageHeight / 2, kImageWidth, kImageHeight};
    std::vector<plat::DraggingItem> items;
    for (const auto& note : notes) {
        plat::DraggingItem dragged;
        dragged.item = make_item(drag_info_for(*note));
        dragged.frame = frame;
        // Only the first item draws. All items share one frame, and the card already speaks for
        // the whole selection through its count. The closure holds its own copy of the image, as
        // drawing happens after this function has moved on.
        if (items.empty())
            dragged.draw_contents = [image](plat::GraphicsContext& context, plat::Rect) {
                image.draw(context);
            };
        items.push_back(std::move(dragged));
    }
    QVRLogger::app_log().verbose(QStringLiteral("note drag started: ") + QString::number(notes.size()) +
                                 QStringLiteral(" notes"));
    // No session means no end callback to count on, so the table's drag state is reset by hand;
    // otherwise it would go on believing a drag is running.
    if (!event.view->beginDraggingSession(std::move(items), event.ns_event, *this)) {
        draggingSessionEnded({}, plat::DragOperationNone);
        return false;
    }
    return true;
}

// Outside the application only a copy is offered, so another program can't ask for the note to be
// moved.
plat::DragOperations VDLNoteDragSource::sourceOperationMaskForDraggingContext(bool within_application) {
    return within_application ? (plat::DragOperationCopy | plat::DragOperationGeneric)
                              : plat::DragOperationCopy;
}

// Resets the table whatever the outcome of the drop, since neither argument is looked at. A table
// that has since been destroyed needs no reset.
void VDLNoteDragSource::draggingSessionEnded(plat::Point, plat::DragOperations) {
    if (auto table = table_view.lock()) {
        table->external_drag = external_drag_state::undecided;
        table->drag_start_row = -1;
        table->my_is_dragging = false;
    }
    table_view.reset();
}

// ---------------------------------------------------------------- image

VDLNoteDragSource::DragImage VDLNoteDragSource::drag_image(const QList<std::shared_ptr<VDLNote>>& notes,
                                                           bool dark) {
    DragImage image;
    image.dark = dark;
    image.count = int(notes.size());
    const auto& first = notes.isEmpty() ? nullptr : notes.first();
    image.title = first ? first->title() : QString();
    if (image.title.isEmpty())
        image.title = KLPLocalizedString(QStringLiteral("This note has no title"));
    // A single note shows its snippet, with line breaks turned into spaces to stay on one line.
    // Several show a count: the number replaces %d after translation, so each language can place
    // it where it likes, and 3 gives "3 notes" in English.
    if (notes.size() == 1)
        image.second_line = QString(first->snippet()).replace(u'\n', u' ');
    else
        image.second_line = KLPLocalizedString(QStringLiteral("%d notes"))
                                .replace(QStringLiteral("%d"), QString::number(notes.size()));
    return image;
}

void VDLNoteDragSource::DragImage::draw(plat::GraphicsContext& context) const {
    // The card leaves 9 points free above and to the right of it (240 of 249 wide, 9 + 54 = 63
    // high), which the count badge uses to overhang the corner.
    const plat::Rect card{0, 9, 240, 54};
    context.setFillColor(plat::Color::white(dark ? 0.22 : 1.0, 0.96));
    context.fillPath(plat::BezierPath::roundedRect(card, 9, 9));
    context.setStrokeColor(plat::Color::white(dark ? 1 : 0, 0.18));
    context.setLineWidth(1);
    context.strokePath(plat::BezierPath::roundedRect(card, 9, 9));
    const plat::Color title_color =
        dark ? plat::Color::white(1) : plat::Color::system(plat::SystemColor::Label);
    const plat::Color line_color =
        dark ? plat::Color::white(1, 0.6) : plat::Color::system(plat::SystemColor::SecondaryLabel);
    context.drawString(title, {14, 18, 212, 20}, font_or("AvenirNext-DemiBold", 14, true), title_color);
    context.drawString(second_line, {14, 39, 212, 16}, font_or("Avenir-Book", 12, false), line_color);
    if (count < 2)
        return;
    const plat::Font badge_font = font_or("Avenir-Heavy", 12, true);
    const QString digits = QString::number(count);
    const plat::Size text = plat::string_size(digits, badge_font);
    // At least as wide as it is high, so one digit gives a circle: text 7 wide makes 19, raised to
    // 22. Text 21.3 wide makes 22 + 12 = 34, and the badge then starts at 249 - 34 = 215, keeping
    // its right edge fixed.
    const double width = std::max(std::ceil(text.width) + 12, 22.0);
    const plat::Rect badge{kImageWidth - width, 0, width, 22};
    context.setFillColor(plat::Color::system(plat::SystemColor::SystemRed));
    context.fillPath(plat::BezierPath::roundedRect(badge, 11, 11));
    // Centres the digits vertically on a whole point: text 16.4 high counts as 17, leaving 2.5
    // above, rounded down to 2.
    const double y = std::floor((22 - std::ceil(text.height)) / 2);
    context.drawString(digits, {badge.x(), y, width, std::ceil(text.height)}, badge_font,
                       plat::Color::white(1), plat::TextAlignment::Center);
}

// ---------------------------------------------------------------- promised files

QString VDLNoteDragSource::promise_file_name(const VDLNoteDragInfo* info) {
    const QString suffix = QStringLiteral(".") + kExtension;
    if (!info)
        return QStringLiteral("Note") + suffix;
    // Cleaning comes before the length cut, because it can change the length. The suffix takes 7
    // bytes, which leaves 248 for the base: a title of 300 plain letters is cut to 248, and the
    // full name is exactly 255 bytes.
    QString base = QVRString::single_spaced(QVRString::file_name_sanitized(info->title));
    if (base.isEmpty())
        base = KLPLocalizedString(QStringLiteral("Note"));
    // A long title would make a name the file system refuses.
    base = cut_to_bytes(base, kFileNameBytes - int(suffix.toUtf8().size())).trimmed();
    // Checked again after the cut and trim, which can themselves empty the base. A leading dot
    // would make the file hidden on Unix-like systems, so ".plan" becomes "Note.plan".
    if (base.isEmpty() || base.startsWith(u'.'))
        base = QStringLiteral("Note") + base;
    return base + suffix;
}

// The completion runs on the queue's thread, not the caller's, and is called once on each path.
// The operation holds the info by shared pointer, so it outlives the caller's use of it.
void VDLNoteDragSource::write_promise(const std::shared_ptr<VDLNoteDragInfo>& info,
                                      const QString& destination,
                                      std::function<void(std::optional<plat::Error>)> completion) {
    write_queue.add_operation(std::make_shared<BlockOperation>([info, destination, completion] {
        const QString source = info && info->note_url ? info->note_url->toLocalFile() : QString();
        // A folder at that path counts as missing too.
        if (source.isEmpty() || !QFileInfo(source).isFile()) {
            completion(plat::Error(kCocoaErrorDomain, kFileNoSuchFile));
            return;
        }
        QFile file(source);
        // QFile::copy doesn't overwrite: an existing file at the destination makes it fail and is
        // left as it was.
        if (!file.copy(destination)) {
            plat::Error error(kCocoaErrorDomain, 512, file.errorString());
            QVRLogger::app_log().error(QStringLiteral("note drag file promise ") + error.description);
            completion(error);
            return;
        }
        completion(std::nullopt);
    }));
}

void VDLNoteDragSource::clean_drag_folder() {
    // Names the same "drag" folder that write_promised_file fills; a failure is logged and
    // otherwise ignored.
    if (const auto removed = plat::Folders::remove_from_temporary_directory(QStringLiteral("drag")); !removed)
        QVRLogger::app_log().error(QStringLiteral("drag folder clean ") + removed.error().description);
}

QString VDLNoteDragSource::write_promised_file(const std::shared_ptr<VDLNoteDragInfo>& info) {
    const auto temporary = plat::Folders::temporary_directory();
    if (!temporary.ok())
        return {};
    // A folder of its own per file, so that two notes of one title never meet.
    const QString folder =
        QDir(temporary.value()).filePath(QStringLiteral("drag/") + plat::new_uuid_string());
    if (!QDir().mkpath(folder))
        return {};
    const QString path = QDir(folder).filePath(promise_file_name(info.get()));
    std::optional<plat::Error> failure;
    // The completion writes into a local variable from another thread. That holds only because the
    // wait below ends before the variable is read or goes out of scope; it also waits for any
    // other copy already queued.
    write_promise(info, path, [&failure](std::optional<plat::Error> error) { failure = std::move(error); });
    write_queue.wait_until_all_operations_are_finished();
    return failure ? QString() : path;
}

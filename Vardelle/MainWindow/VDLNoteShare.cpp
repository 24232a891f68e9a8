/*
 * Exports note text in a chosen format to files in a private temporary folder and hands them to a
 * picker. A share has two modes: with a document it exports that editor's live text, without one
 * it loads each note from its stored document. Showing the menu puts the share into a static set
 * that keeps it alive through the menu, the choice and any wait, and end() takes it out again. So
 * every path after a choice has to reach end(), and a share whose menu was dismissed is dropped by
 * a timer.
 */
#include "Vardelle/MainWindow/VDLNoteShare.h"

#include "Orvane/Core/Export/KLPExportDocumentController.h"
#include "Orvane/Core/Export/KLPExportHelper.h"
#include "Orvane/Core/Export/KLPHtmlExportHelper.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPRole.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Utils/KLPFileViewer.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/View.h"
#include "Vardelle/Documents/VDLNoteExportSource.h"
#include "Vardelle/Shell/QVRErrorUtility.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Shell/QVRStringHelpers.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <set>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Counted in UTF-16 units of the base name, without the extension or an added number.
constexpr int kMaxFileNameLength = 80;
// The time a choice has to arrive after the menu call returns, before the share counts as
// dismissed.
constexpr auto kAbandonDelay = std::chrono::seconds(1);
const char* const kAbandonSelector = "share_abandon";
// How long a dark editor has to show the note light before the export reads it.
constexpr double kLightSettleSeconds = 0.6;

// Owns the shares in progress. Menu and export outlive the function that made the share, so
// without this entry nothing need hold it until the choice comes.
std::set<std::shared_ptr<VDLNoteShare>>& live_shares() {
    static std::set<std::shared_ptr<VDLNoteShare>> shares;
    return shares;
}

// The order of the menu. Tags carry the format's value, not its place here, so this list can be
// reordered freely.
const VDLShareFormat kFormats[] = {VDLShareFormat::markdown, VDLShareFormat::pdf, VDLShareFormat::text,
                                   VDLShareFormat::html, VDLShareFormat::rtf};

// The data of a format from a note's text; none for a format that needs an
// open document when there is none. `title` and `color` are the note's, for
// formats that carry them. A failure of the HTML writer comes with `error`.
std::optional<QByteArray> export_data(VDLShareFormat format, const plat::AttributedString& text,
                                      const plat::AttributeDictionary& typing_attributes,
                                      const QString& title, const std::optional<plat::Color>& color,
                                      bool has_document, plat::Error* error) {
    switch (format) {
    case VDLShareFormat::markdown:
        return KLPExportHelper::util_export_markdown(text);
    case VDLShareFormat::text:
        return KLPExportHelper::util_export_text(text, typing_attributes);
    // The reason for a failed PDF is dropped here: the caller sees no data and no error, and so
    // beeps instead of showing a message.
    case VDLShareFormat::pdf: {
        // Drawn off screen from the copy; a failure exports nothing.
        auto pdf = KLPExportHelper::util_export_pdf(text, typing_attributes, std::nullopt, title);
        return pdf ? std::optional<QByteArray>(pdf.value()) : std::nullopt;
    }
    case VDLShareFormat::rtf:
        return KLPExportHelper::util_export_rtf(text, typing_attributes);
    case VDLShareFormat::html: {
        // The notes mode passes false here, which matches can_export() and the disabled HTML item
        // in the menu.
        if (!has_document)
            return std::nullopt;
        KLPHtmlExportInfo info;
        info.attr = text;
        info.title = title;
        info.color = color;
        info.html_attachment_embed = 1; // pictures inside the one file
        return KLPExportHelper::util_export_html(info, error);
    }
    }
    return std::nullopt;
}

// The default picker: copy the files, or show them in the file manager.
void show_default_picker(const QList<QUrl>& files, plat::View& anchor, plat::Rect anchor_rect,
                         VDLPickerEdge) {
    // Menus are shared objects: popping one up keeps it alive through the
    // nested event loop.
    const auto menu = std::make_shared<plat::Menu>(KLPLocalizedString(QStringLiteral("Share")));
    // Both items have no action. The choice is read from the menu call's result, so their enabled
    // state is not left to the menu.
    menu->setAutoenablesItems(false);
    menu->addItemWithTitle(KLPLocalizedString(QStringLiteral("Copy")), {});
    menu->addItemWithTitle(KLPLocalizedString(QStringLiteral("Show in Folder")), {});
    // Opens at the left end of the anchor rectangle's max_y edge. Dismissing the menu gives no
    // item, and the files stay unshared in their folder.
    const std::shared_ptr<plat::MenuItem> chosen =
        menu->popUpMenuChoosingItem(nullptr, {anchor_rect.min_x(), anchor_rect.max_y()}, &anchor);
    if (!chosen)
        return;
    // Told apart by position: index 0 is Copy and anything else shows the folder, so an added item
    // needs its own case here.
    if (menu->indexOfItem(chosen.get()) == 0) {
        // One pasteboard item for each file, so that several files can be pasted together.
        std::vector<std::shared_ptr<plat::PasteboardItem>> items;
        for (const QUrl& url : files) {
            auto item = std::make_shared<plat::PasteboardItem>();
            item->setString(url.toString(), plat::PasteboardType::FileURL);
            items.push_back(item);
        }
        const auto pasteboard = plat::Pasteboard::generalPasteboard();
        pasteboard->clearContents();
        pasteboard->writeObjects(items);
    } else {
        (void)KLPFileViewer::show_in_folder(files, anchor.window());
    }
}

} // namespace

// A null `document` selects the notes mode. The share is always created under a shared pointer,
// which the later calls of shared_from_this() depend on.
std::shared_ptr<VDLNoteShare> VDLNoteShare::make(std::shared_ptr<KLPBaseDocumentInfoProtocol> document,
                                                 QList<std::shared_ptr<VDLNote>> notes,
                                                 const std::shared_ptr<plat::View>& anchor,
                                                 plat::Rect anchor_rect, VDLPickerEdge picker_edge) {
    std::shared_ptr<VDLNoteShare> share(new VDLNoteShare());
    share->m_document = std::move(document);
    share->m_notes = std::move(notes);
    // Kept as a weak reference, so a share doesn't keep a closed window's view alive.
    share->m_anchor = anchor;
    share->m_anchor_rect = anchor_rect;
    share->m_picker_edge = picker_edge;
    // The handler belongs to the share itself, so it captures a raw pointer; a shared one would
    // make the share own itself and never go away.
    share->add_action(QStringLiteral("format_chosen:"),
                      [raw = share.get()](plat::UserInterfaceItem* item) { raw->format_chosen(item); });
    return share;
}

// MARK: Formats

std::optional<VDLShareFormat> VDLNoteShare::format_for_tag(int tag) {
    // The formats have the values 1 to 5, and the cast relies on that range. Tag 3 gives the
    // format with value 3, while 0, an item without a tag, gives none. A new format needs the
    // limit raised.
    if (tag < 1 || tag > 5)
        return std::nullopt;
    return VDLShareFormat(tag);
}

QString VDLNoteShare::format_title(VDLShareFormat format) {
    switch (format) {
    case VDLShareFormat::markdown:
        return QStringLiteral("Markdown");
    case VDLShareFormat::pdf:
        return QStringLiteral("PDF");
    case VDLShareFormat::text:
        return KLPLocalizedString(QStringLiteral("Text"));
    case VDLShareFormat::html:
        return QStringLiteral("HTML");
    case VDLShareFormat::rtf:
        return QStringLiteral("RTF");
    }
    return {};
}

QString VDLNoteShare::format_extension(VDLShareFormat format) {
    switch (format) {
    case VDLShareFormat::markdown:
        return QStringLiteral("md");
    case VDLShareFormat::pdf:
        return QStringLiteral("pdf");
    case VDLShareFormat::text:
        return QStringLiteral("txt");
    case VDLShareFormat::html:
        return QStringLiteral("html");
    case VDLShareFormat::rtf:
        return QStringLiteral("rtf");
    }
    return {};
}

bool VDLNoteShare::can_export(VDLShareFormat format, bool has_document) {
    return has_document || format != VDLShareFormat::html;
}

// MARK: Folder and files

plat::Result<QString> VDLNoteShare::share_folder() {
    plat::Result<QString> temporary = plat::Folders::temporary_directory();
    if (!temporary)
        return temporary;
    // Made on demand under the temporary directory, under the same name that clean_share_folder()
    // removes.
    return plat::Folders::private_folder(temporary.value() + u'/' + share_folder_name);
}

// Removes the files of all earlier shares at once. A failure is only logged.
void VDLNoteShare::clean_share_folder() {
    if (const auto removed = plat::Folders::remove_from_temporary_directory(share_folder_name); !removed)
        QVRLogger::app_log().error(QStringLiteral("share folder clean ") + removed.error().description);
}

// Turns any text into a base name that is never empty. Cleaning comes before the length check, so
// the limit applies to the name as it will be written.
QString VDLNoteShare::share_file_name(const QString& text) {
    QString name = QVRString::single_spaced(QVRString::file_name_sanitized(text)).trimmed();
    if (name.size() > kMaxFileNameLength) {
        // If the 80th unit is the first half of a surrogate pair, the cut moves back to 79.
        // Trimming again removes a space that the cut may have left at the end.
        int cut = kMaxFileNameLength;
        if (name.at(cut - 1).isHighSurrogate())
            --cut; // never half a character
        name = name.left(cut).trimmed();
    }
    if (name.isEmpty())
        return KLPLocalizedString(QStringLiteral("Note"));
    return name;
}

// Counts up from 2 until a name is free: "Plan.pdf", "Plan 2.pdf", "Plan 3.pdf". The link test is
// needed because exists() follows links and answers false for a link whose target is gone.
QString VDLNoteShare::unique_file_path(const QString& folder, const QString& base, const QString& extension) {
    QString path = folder + u'/' + base + u'.' + extension;
    for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = folder + u'/' + base + u' ' + QString::number(n) + u'.' + extension;
    return path;
}

// Each share gets its own folder with a fresh UUID, so its files keep their plain titles even when
// the same note is shared again.
std::optional<QString> VDLNoteShare::make_share_subfolder() {
    plat::Result<QString> folder = share_folder();
    // Reuses one result for both steps, so a failure of either ends in the same log line.
    if (folder)
        folder = plat::Folders::private_folder(folder.value() + u'/' + plat::new_uuid_string());
    if (!folder) {
        QVRLogger::app_log().error(QStringLiteral("share folder ") + folder.error().description + u' ' +
                                   folder.error().failure_reason);
        return std::nullopt;
    }
    return folder.value();
}

// Takes the extension from the member `format`, which format_chosen() must have set before.
std::optional<QString> VDLNoteShare::write_file(const QString& folder, const QString& base,
                                                const QByteArray& data) {
    const QString path = unique_file_path(folder, base, format_extension(format));
    plat::Result<void> written = plat::FileManager::write_data_atomically(path, data);
    // Narrows the file to its owner after the write; a failure here counts as a failed write.
    if (written && ::chmod(QFile::encodeName(path).constData(), 0600) != 0)
        written =
            plat::Error(QStringLiteral("plat.File"), errno, QStringLiteral("can't make the file private"));
    if (!written) {
        QVRLogger::app_log().error(QStringLiteral("share write ") + written.error().description);
        // Also removes a file that was written but couldn't be made private, so none is left
        // behind with wider access.
        QFile::remove(path);
        return std::nullopt;
    }
    return path;
}

// MARK: Menu

VDLNoteShare::Picker& VDLNoteShare::sharing_picker() {
    // Returned by reference, so an assignment replaces the picker for all later shares;
    // default_picker() gives the value to put back.
    static Picker picker = show_default_picker;
    return picker;
}

VDLNoteShare::Picker VDLNoteShare::default_picker() {
    return show_default_picker;
}

std::size_t VDLNoteShare::live_share_count() {
    return live_shares().size();
}

void VDLNoteShare::show_format_menu_for_button(plat::UserInterfaceItem* button,
                                               const std::shared_ptr<KLPBaseDocumentInfoProtocol>& document) {
    // The button has to be a view as well, since the menu and the picker are placed by its bounds.
    auto* anchor = dynamic_cast<plat::View*>(button);
    if (!anchor || !document || !document->doc_text_view()) {
        plat::Application::shared().beep();
        return;
    }
    const plat::Rect bounds = anchor->bounds();
    const auto share = make(document, {}, std::static_pointer_cast<plat::View>(anchor->shared_from_this()),
                            bounds, VDLPickerEdge::max_x);
    // Places the menu 4 beyond the lower edge in either orientation. With a height of 24 that is y
    // = 28 in a flipped view and y = -4 in an unflipped one.
    share->show_format_menu({0, anchor->isFlipped() ? bounds.max_y() + 4 : -4});
}

std::shared_ptr<plat::Menu> VDLNoteShare::format_menu() {
    auto menu = std::make_shared<plat::Menu>(KLPLocalizedString(QStringLiteral("Share")));
    menu->setAutoenablesItems(false);
    auto title = std::make_shared<plat::MenuItem>(KLPLocalizedString(QStringLiteral("Share As")));
    // A heading only; it is disabled so that it can't be chosen.
    title->setEnabled(false);
    menu->addItem(title);
    const auto self = std::static_pointer_cast<VDLNoteShare>(shared_from_this());
    for (const VDLShareFormat f : kFormats) {
        auto item = std::make_shared<plat::MenuItem>(format_title(f), QStringLiteral("format_chosen:"));
        item->setTarget(self);
        item->setTag(int(f));
        // HTML is greyed out for shares of notes, so its refusal in export_data is not met from
        // this menu.
        item->setEnabled(can_export(f, m_document != nullptr));
        menu->addItem(item);
    }
    return menu;
}

void VDLNoteShare::show_format_menu(plat::Point location) {
    const auto self = std::static_pointer_cast<VDLNoteShare>(shared_from_this());
    const std::shared_ptr<plat::Menu> menu = format_menu();
    // Entered before the menu opens, as the choice may be handled while the call below is still
    // running.
    live_shares().insert(self);
    const std::shared_ptr<plat::View> anchor = m_anchor.lock();
    menu->popUpMenuPositioningItem(nullptr, location, anchor.get());
    // The timer holds only a weak reference, so a share that has ended is not kept for it. Once a
    // format was chosen, m_started is set and the export's own paths do the ending.
    const std::weak_ptr<VDLNoteShare> weak = self;
    plat::MainQueue::shared().perform_after(this, kAbandonSelector, kAbandonDelay, [weak] {
        if (const auto share = weak.lock(); share && !share->m_started)
            share->end();
    });
}

void VDLNoteShare::format_chosen(plat::UserInterfaceItem* item) {
    // One share exports once; a second choice is ignored.
    if (m_started || !item)
        return;
    // The share may end (and leave the live set) before this returns.
    const auto keep = shared_from_this();
    const std::optional<VDLShareFormat> chosen = format_for_tag(item->tag());
    if (!chosen)
        return;
    // Set before the export begins, so the abandon timer leaves the share alone during the wait
    // for the light appearance.
    m_started = true;
    format = *chosen;
    if (m_document)
        export_document();
    else
        export_notes();
}

// MARK: Export

void VDLNoteShare::export_document() {
    const std::shared_ptr<KLPTextViewProtocol> text_view = m_document->doc_text_view();
    const std::shared_ptr<plat::TextStorage> storage = m_document->doc_text_storage();
    // Looked up anew at the choice, since the editor may have closed while the menu was open.
    if (!text_view || !storage) {
        finish_export(std::nullopt);
        return;
    }
    file_title = share_file_name(VDLNoteUtility::note_title_from_text(*storage));
    QVRLogger::app_log().verbose(QStringLiteral("share: ") + format_title(format) + QStringLiteral(" of \"") +
                                 file_title + u'"');
    // PDF, HTML and RTF carry the text's colours: a dark editor shows the
    // note light first, and the export reads it once that has settled.
    const bool coloured =
        format == VDLShareFormat::pdf || format == VDLShareFormat::html || format == VDLShareFormat::rtf;
    const auto editor = klp_role<KLPDocumentEditorProtocol>(m_document);
    // A document without the editor role has no export controller; it is then exported as it is,
    // without the switch to light.
    const auto exporter = editor ? editor->export_controller() : nullptr;
    if (coloured && exporter && text_view->klp_dark_mode()) {
        m_forced_light = true;
        exporter->begin_export();
        // The strong reference keeps the share alive through the wait, independently of the live
        // set.
        const auto self = std::static_pointer_cast<VDLNoteShare>(shared_from_this());
        plat::MainQueue::shared().after_seconds(kLightSettleSeconds, [self] { self->continue_export(); });
        return;
    }
    continue_export();
}

void VDLNoteShare::continue_export() {
    // Fetched again rather than carried over the wait, because the document can close or change in
    // that time. The early exit still goes through finish_export, which ends the light appearance.
    const std::shared_ptr<KLPTextViewProtocol> text_view = m_document->doc_text_view();
    const std::shared_ptr<plat::TextStorage> storage = m_document->doc_text_storage();
    if (!text_view || !storage) {
        finish_export(std::nullopt);
        return;
    }
    plat::Error error;
    const std::optional<QByteArray> data =
        export_data(format, *storage, text_view->original_typing_attributes(),
                    VDLNoteUtility::note_title_from_text(*storage), m_document->document_color_preference(),
                    true, &error);
    // Only a failure that filled in the error is shown to the user. Missing data without an error
    // goes on to finish_export, which logs and beeps.
    if (!data && !error.domain.isEmpty()) {
        QVRLogger::app_log().error(QStringLiteral("share ") + format_title(format) + QStringLiteral(": ") +
                                   error.description);
        // The editor gets its own appearance back before the message comes up.
        end_light_export();
        QVRErrorUtility::report(error);
        end();
        return;
    }
    finish_export(data);
}

void VDLNoteShare::end_light_export() {
    if (!m_forced_light)
        return;
    // Cleared first, so begin_export() is matched by one end_export() however often this is
    // called.
    m_forced_light = false;
    const auto editor = klp_role<KLPDocumentEditorProtocol>(m_document);
    if (const auto exporter = editor ? editor->export_controller() : nullptr)
        exporter->end_export();
}

void VDLNoteShare::finish_export(const std::optional<QByteArray>& data) {
    end_light_export();
    bool written = false;
    std::optional<QString> path;
    // Empty data counts as a failure, and no folder is made for it.
    if (data && !data->isEmpty()) {
        if (const std::optional<QString> folder = make_share_subfolder())
            path = write_file(*folder, file_title, *data);
    }
    if (path) {
        written = true;
        // The picker runs before end(), while the share is still in the live set and its anchor
        // and edge can be read.
        show_sharing_picker({QUrl::fromLocalFile(*path)});
    }
    if (!written) {
        QVRLogger::app_log().error(QStringLiteral("share ") + format_title(format) +
                                   QStringLiteral(": nothing exported"));
        plat::Application::shared().beep();
    }
    end();
}

void VDLNoteShare::export_notes() {
    const std::optional<QString> folder = make_share_subfolder();
    // The reason is already in the log from make_share_subfolder().
    if (!folder) {
        end();
        return;
    }
    QList<QUrl> files;
    // A note that has no path, no text or no data is skipped and the rest still go out, so there
    // may be fewer files than notes.
    for (const std::shared_ptr<VDLNote>& note : m_notes) {
        // Only a canonical zguid names a document path.
        const QString document = VDLNoteUtility::note_document_path(note->zguid());
        if (document.isEmpty())
            continue;
        VDLNoteExportSource source(QUrl::fromLocalFile(document));
        source.load();
        if (!source.text || source.text->length() == 0)
            continue;
        const std::optional<QByteArray> data = export_data(format, *source.text, source.typing_attributes,
                                                           note->title(), std::nullopt, false, nullptr);
        if (!data || data->isEmpty())
            continue;
        // Notes with equal titles share this folder, so the second one gets a number: "Plan.md",
        // then "Plan 2.md".
        if (const std::optional<QString> path = write_file(*folder, share_file_name(note->title()), *data))
            files.append(QUrl::fromLocalFile(*path));
    }
    QVRLogger::app_log().verbose(QStringLiteral("share: ") + format_title(format) + QStringLiteral(" of ") +
                                 QString::number(files.size()) + QStringLiteral(" notes"));
    // end() may drop the last other reference, and the picker call below still reads members.
    const auto keep = shared_from_this();
    end();
    if (files.isEmpty())
        plat::Application::shared().beep();
    else
        show_sharing_picker(files);
}

void VDLNoteShare::show_sharing_picker(const QList<QUrl>& files) {
    const std::shared_ptr<plat::View> anchor = m_anchor.lock();
    // Without a window there is nowhere to place a picker. The files stay in the share folder
    // until it is cleaned.
    if (!anchor || !anchor->window()) {
        QVRLogger::app_log().warn(QStringLiteral("share: the anchor left its window, no picker"));
        return;
    }
    if (files.isEmpty())
        return;
    // An empty picker function shows nothing. `anchor` is held for the whole call, so the view
    // outlasts a menu that runs its own event loop.
    if (const Picker& picker = sharing_picker())
        picker(files, *anchor, m_anchor_rect, m_picker_edge);
}

void VDLNoteShare::end() {
    // Ending twice does no harm, as a second erase finds nothing. The share may be destroyed once
    // its callers let go, so code that uses members after this needs its own reference.
    live_shares().erase(std::static_pointer_cast<VDLNoteShare>(shared_from_this()));
}

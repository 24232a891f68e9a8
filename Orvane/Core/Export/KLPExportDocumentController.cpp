/*
 * Runs the exports of one note: lets the user pick a file and format, hands the note's text to the
 * road a table keeps for that format, and saves or publishes what comes back. Commands and the
 * save panel end in run_export, which looks up the road; the result arrives later at
 * export_interface, which goes on to write_result or, for a web page, to klp_publish_web_page. The
 * target file and the action in hand wait in members between those turns, which is why a second
 * export is refused meanwhile. begin_export raises that guard and end_export drops it.
 */
#include "Orvane/Core/Export/KLPExportDocumentController.h"

#include "Orvane/Core/Actions/KLPActionObject.h"
#include "Orvane/Core/Actions/KLPActions.h"
#include "Orvane/Core/Export/KLPExportHelper.h"
#include "Orvane/Core/Export/KLPWebPublisher.h"
#include "Orvane/Core/Protocols/KLPAttachmentProtocols.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Utils/FileUtilities.h"
#include "Orvane/Core/Utils/KLPFileViewer.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Text/TextAttachment.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/PopUpButton.h"
#include "Platform/UI/SavePanel.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// User-defaults key for the format last chosen in the panel. The value is the number from
// klp_action_number, the same one export_menu_items puts in the items' tags, so the stored choice
// can be matched against the menu.
const QString kExportTypeKey = QStringLiteral("export_action_type");

// The rich-text roads work on the text and the exporter they are handed;
// these give them the table's form. A road without text or exporter does
// nothing, like the others.
KLPExportDocumentController::Road rich_road(void (*road)(const plat::AttributedString&, KLPExportProtocol&)) {
    return [road](const std::shared_ptr<plat::TextStorage>& storage,
                  const std::shared_ptr<KLPExportProtocol>& exporter) {
        if (storage && exporter)
            road(*storage, *exporter);
    };
}

// Makes the road of the two HTML formats. The table passes 0 for export_html and 1 for
// export_html_with_attachment, and the number goes on unchanged to util_doc_export_html.
KLPExportDocumentController::Road html_road(int html_attachment_embed) {
    return [html_attachment_embed](const std::shared_ptr<plat::TextStorage>& storage,
                                   const std::shared_ptr<KLPExportProtocol>& exporter) {
        if (!storage || !exporter)
            return;
        // Charts, formulas and code blocks go in as pictures of their pages;
        // tables are written as HTML tables. The page is written on a later
        // turn, and the exporter hears of it as of any other page.
        KLPExportHelper::util_unroll_attachment_web_view(
            *storage, false, KLPExportHelper::kHtmlPictureWidth,
            [exporter, html_attachment_embed](plat::MutableAttributedString pictured) {
                // Runs after the road itself has returned. `exporter` was captured as a shared
                // pointer, so it is still alive here even if its other owners have let go; the
                // text storage is not held, the work goes on with the `pictured` copy.
                KLPExportHelper::util_doc_export_html(pictured, *exporter, html_attachment_embed);
            });
    };
}

// Makes the road of the two text bundle formats: 0 for export_textbundle_markdown, 1 for
// export_textbundle_html. The helper takes the number before the exporter here, the other way
// round from util_doc_export_html.
KLPExportDocumentController::Road bundle_road(int text_bundle_export) {
    return [text_bundle_export](const std::shared_ptr<plat::TextStorage>& storage,
                                const std::shared_ptr<KLPExportProtocol>& exporter) {
        if (!storage || !exporter)
            return;
        // As in the HTML pages, charts, formulas and code blocks go in as
        // pictures of their pages, here as files in "assets"; tables are
        // written as tables of the bundle's text.
        KLPExportHelper::util_unroll_attachment_web_view(
            *storage, false, KLPExportHelper::kHtmlPictureWidth,
            [exporter, text_bundle_export](plat::MutableAttributedString pictured) {
                KLPExportHelper::util_doc_export_textbundle(pictured, text_bundle_export, *exporter);
            });
    };
}

// The formats this build writes; the panel's menu and the commands' roads.
QHash<KLPActionType, KLPExportDocumentController::Road> own_roads() {
    using Helper = KLPExportHelper;
    using enum KLPActionType;
    // A type without an entry gets no item in the panel's menu, is disabled by
    // validateUserInterfaceItem and ends at once in run_export. create_web_page has none on
    // purpose of the table's use: doc_create_web_page borrows the road of
    // export_html_with_attachment.
    return {
        {export_text, Helper::util_doc_export_text},
        {export_markdown, Helper::util_doc_export_markdown},
        {export_pdf, Helper::util_doc_export_pdf},
        {export_open_office, Helper::util_doc_export_open_office},
        {export_doc, Helper::util_doc_export_doc},
        {export_docx, Helper::util_doc_export_docx},
        {export_odt, Helper::util_doc_export_odt},
        {export_rtf, rich_road(Helper::util_doc_export_rtf)},
        {export_rtfd, rich_road(Helper::util_doc_export_rtfd)},
        {export_html, html_road(0)},
        {export_html_with_attachment, html_road(1)},
        {export_textbundle_markdown, bundle_road(0)},
        {export_textbundle_html, bundle_road(1)},
    };
}

// The name the panel proposes for a note title: one file name, the title's
// slashes turned into hyphens so that "1/2 cup" stays whole.
QString proposed_file_name(const QString& title) {
    // Trimming comes before the empty test, so a title of blanks counts as no title. The empty
    // string then tells doc_export_mac to leave the panel's name field alone. " 1/2 cup " becomes
    // "1-2 cup" before safe_path_component sees it.
    QString name = title;
    name.replace(u'/', u'-').replace(u'\\', u'-');
    name = name.trimmed();
    return name.isEmpty() ? QString() : plat::safe_path_component(name);
}

// `name` without the extension of an export format: "Plan.md" gives "Plan",
// but "Release 1.5 notes" keeps its dot.
QString without_export_extension(const QString& name) {
    // The suffix is what follows the last dot. For "Release 1.5 notes" that is "5 notes", which is
    // no format's extension, so the name comes back whole.
    const QFileInfo info(name);
    const QString suffix = info.suffix();
    if (suffix.isEmpty())
        return name;
    // Case is ignored: "Plan.MD" matches "md" and keeps 7 - 2 - 1 = 4 characters, "Plan"; the
    // extra 1 is the dot. One extension is taken off at most, so "Plan.txt.md" gives "Plan.txt".
    for (const std::shared_ptr<KLPActionObject>& command : KLPActions::shared().export_menu_actions())
        if (command && command->file_extension().compare(suffix, Qt::CaseInsensitive) == 0)
            return name.left(name.size() - suffix.size() - 1);
    return name;
}

// The folder `path` names, resolved, so that a written file can be checked
// to stay inside it.
QString canonical_folder(const QString& path) {
    // canonicalFilePath resolves symbolic links but is empty for a path that does not exist; then
    // the cleaned path stands in. Two folders are comparable only when both have gone through
    // here, as doc_export_attachments_mac does.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

} // namespace

// One table for the whole program, built on the first call. It is handed out by reference, so a
// road added or removed by a caller changes the menu, the validation and run_export of every
// controller alike.
QHash<KLPActionType, KLPExportDocumentController::Road>& KLPExportDocumentController::export_roads() {
    static QHash<KLPActionType, Road> roads = own_roads();
    return roads;
}

// Creates a controller for a note and registers its actions. The handlers need a weak pointer to
// the controller, which exists only once a shared pointer owns it, so the binding is done here
// after construction. A strong pointer in them would make the controller keep itself alive.
std::shared_ptr<KLPExportDocumentController>
KLPExportDocumentController::make(const std::weak_ptr<KLPBaseDocumentInfoProtocol>& document_info) {
    std::shared_ptr<KLPExportDocumentController> controller(new KLPExportDocumentController());
    controller->m_document_info = document_info;
    const std::weak_ptr<KLPExportDocumentController> weak = controller;
    const auto bind = [&](KLPSelector selector,
                          std::function<void(KLPExportDocumentController&, plat::UserInterfaceItem*)> run) {
        // `bind` and `bind_export` refer to locals of make and are of use only inside it. The
        // handler registered here outlives the call, so it holds its own copies of `weak` and
        // `run`.
        controller->add_action(klp_selector_action(selector), [weak, run](plat::UserInterfaceItem* sender) {
            if (const auto self = weak.lock())
                run(*self, sender);
        });
    };
    // One export at a time: a road answers later (pages are drawn first),
    // and the answer goes to the file and action of the export under way,
    // so a second one started meanwhile would take the first one's place.
    const auto bind_export =
        [&](KLPSelector selector,
            std::function<void(KLPExportDocumentController&, plat::UserInterfaceItem*)> run) {
            bind(selector, [run](KLPExportDocumentController& self, plat::UserInterfaceItem* sender) {
                if (self.exporting()) {
                    KLPLogger::shared().WQMFullLogWarn(
                        QStringLiteral("export: one is under way, the new one ignored"));
                    return;
                }
                run(self, sender);
            });
        };
    bind_export(KLPSelector::doc_export_mac, &KLPExportDocumentController::doc_export_mac);
    bind(KLPSelector::doc_export_attachments_mac, &KLPExportDocumentController::doc_export_attachments_mac);
    bind_export(KLPSelector::doc_create_web_page, &KLPExportDocumentController::doc_create_web_page);
    bind(KLPSelector::doc_delete_web_page, &KLPExportDocumentController::doc_delete_web_page);
    bind(KLPSelector::doc_browse_web_page, &KLPExportDocumentController::doc_browse_web_page);
    // Each format command runs its road on the panel's target.
    const auto formats = {
        std::pair{KLPSelector::doc_export_text, KLPActionType::export_text},
        {KLPSelector::doc_export_rtf, KLPActionType::export_rtf},
        {KLPSelector::doc_export_rtfd, KLPActionType::export_rtfd},
        {KLPSelector::doc_export_html, KLPActionType::export_html},
        {KLPSelector::doc_export_html_with_attachment, KLPActionType::export_html_with_attachment},
        {KLPSelector::doc_export_textbundle_markdown, KLPActionType::export_textbundle_markdown},
        {KLPSelector::doc_export_textbundle_html, KLPActionType::export_textbundle_html},
        {KLPSelector::doc_export_markdown, KLPActionType::export_markdown},
        {KLPSelector::doc_export_pdf, KLPActionType::export_pdf},
        {KLPSelector::doc_export_open_office, KLPActionType::export_open_office},
        {KLPSelector::doc_export_doc, KLPActionType::export_doc},
        {KLPSelector::doc_export_docx, KLPActionType::export_docx},
        {KLPSelector::doc_export_odt, KLPActionType::export_odt},
    };
    for (const auto& [selector, type] : formats)
        bind_export(selector, [type](KLPExportDocumentController& self, plat::UserInterfaceItem*) {
            self.run_export(type);
        });
    // Registered under the very string export_menu_items gives its items as action; the two must
    // stay equal. It goes without the one-export check because it runs while the panel is open,
    // when the export already counts as under way and the check would turn it away.
    controller->add_action(QStringLiteral("selectExportFileType:"), [weak](plat::UserInterfaceItem* item) {
        if (const auto self = weak.lock())
            self->selectExportFileType(item);
    });
    return controller;
}

// MARK: Forwarding

QString KLPExportDocumentController::title() const {
    // Like the getters after it, asks the note anew on each call and falls back to an empty value
    // when there is no note. Callers must therefore reckon with an empty title, a null storage or
    // an empty list.
    const auto info = document_info();
    return info ? info->doc_name() : QString();
}

std::optional<plat::Color> KLPExportDocumentController::color() const {
    const auto info = document_info();
    return info ? info->document_color_preference() : std::nullopt;
}

std::shared_ptr<KLPTextViewProtocol> KLPExportDocumentController::text_view() const {
    const auto info = document_info();
    return info ? info->doc_text_view() : nullptr;
}

std::shared_ptr<plat::TextStorage> KLPExportDocumentController::text_storage() const {
    const auto info = document_info();
    return info ? info->doc_text_storage() : nullptr;
}

plat::AttributeDictionary KLPExportDocumentController::typing_attributes() const {
    const auto view = text_view();
    return view ? view->original_typing_attributes() : plat::AttributeDictionary();
}

bool KLPExportDocumentController::has_attachments() const {
    const auto info = document_info();
    return info && info->doc_has_exportable_attachments();
}

QList<std::shared_ptr<plat::TextAttachment>> KLPExportDocumentController::attachments() const {
    const auto info = document_info();
    return info ? info->doc_exportable_attachments() : QList<std::shared_ptr<plat::TextAttachment>>();
}

// Parent for the sheets and the finished notice. Null when the note has no text view or that view
// has no native one behind it.
plat::Window* KLPExportDocumentController::window() const {
    const auto view = text_view();
    const auto ns_view = view ? view->klp_ns_text_view() : nullptr;
    return ns_view ? ns_view->window() : nullptr;
}

// Showing an error also ends the export, so callers on the export path return right after it and
// do not call end_export themselves. The export ends even when there is no note left to show the
// error.
void KLPExportDocumentController::present_error(const plat::Error& error) {
    if (const auto info = document_info())
        info->doc_present_error(error);
    end_export();
}

void KLPExportDocumentController::present_error_string(const QString& text) {
    if (const auto info = document_info())
        info->doc_present_error_string(text);
    end_export();
}

namespace {

// The editor's appearance answers of the note's text view, when it has them.
KLPContentAppearanceProtocol* appearance_of(const std::shared_ptr<KLPTextViewProtocol>& view) {
    // dynamic_cast passes a null on, so a missing view, a missing controller and a controller
    // without appearance answers all give null. The raw pointer does not keep the controller
    // alive: use it at once and do not store it.
    const auto controller = view ? view->content_controller() : nullptr;
    return dynamic_cast<KLPContentAppearanceProtocol*>(controller.get());
}

} // namespace

// Marks an export as under way and puts a dark editor in light colours. A panel export comes
// through here twice, when the panel is asked for and again in run_export; a format command comes
// only through run_export. The flag is set before the early return, so an editor that is already
// light is guarded too.
void KLPExportDocumentController::begin_export() {
    m_exporting = true;
    // Exports are made in light colours: a dark editor is themed light
    // until the export ends, so that the text's colours in the copy the
    // export reads are the light ones.
    KLPContentAppearanceProtocol* appearance = appearance_of(text_view());
    if (!appearance || !appearance->content_dark_mode())
        return;
    appearance->content_force_dark_mode(false);
    appearance->refresh_content_controller();
}

// Drops the guard at once, so the next export may start, but gives the editor its own colours back
// only 0.2 seconds later. If a second export begins after 0.1 seconds, the delayed step finds
// m_exporting set again and leaves the theme; the second export's own end then queues another
// restore.
void KLPExportDocumentController::end_export() {
    m_exporting = false;
    const std::weak_ptr<KLPExportDocumentController> weak = self();
    plat::MainQueue::shared().after_seconds(0.2, [weak] {
        const auto self = weak.lock();
        // A later export that began meanwhile keeps the light colours.
        if (!self || self->m_exporting)
            return;
        KLPContentAppearanceProtocol* appearance = appearance_of(self->text_view());
        // Only an editor whose appearance is forced is put back, so one that was light from the
        // start is not refreshed for nothing.
        if (!appearance || !appearance->content_is_forced_dark_mode())
            return;
        appearance->content_unforce_dark_mode();
        appearance->refresh_content_controller();
    });
}

// MARK: The export panel

QList<std::shared_ptr<KLPExportMenuItem>>
KLPExportDocumentController::export_menu_items(const std::shared_ptr<plat::SavePanel>& panel) const {
    // Builds the panel's format menu in the order of export_menu_actions, leaving out commands
    // that have no road.
    QList<std::shared_ptr<KLPExportMenuItem>> items;
    const auto& roads = export_roads();
    for (const std::shared_ptr<KLPActionObject>& command : KLPActions::shared().export_menu_actions()) {
        if (!command || !roads.contains(command->action_type()))
            continue;
        // Both values go in with a single arg call, so a percent sign in a localized name is not
        // taken for a placeholder. A name "Markdown" with the extension "md" reads "Markdown
        // (.md)".
        auto item = std::make_shared<KLPExportMenuItem>(
            QStringLiteral("%1 (.%2)").arg(KLPLocalizedString(command->name()), command->file_extension()),
            QStringLiteral("selectExportFileType:"));
        // In a const method shared_from_this gives a pointer to const, while the item's target
        // must be able to run the action; hence the cast.
        item->setTarget(std::const_pointer_cast<plat::Responder>(shared_from_this()));
        // doc_export_mac finds the remembered format by this tag, and selectExportFileType stores
        // the same number.
        item->setTag(int(klp_action_number(command->action_type())));
        item->setRepresentedObject(command);
        // The item carries its panel, because selectExportFileType receives nothing but the item
        // and has to change that panel's name and file type.
        item->setSave_panel(panel);
        items << item;
    }
    return items;
}

void KLPExportDocumentController::doc_export_mac(plat::UserInterfaceItem*) {
    // The guard goes up before the panel is shown, so a second export command is refused while the
    // user is still choosing. The sheet's handler must end the export again when nothing is
    // chosen.
    begin_export();
    const std::weak_ptr<KLPExportDocumentController> weak = self();
    plat::MainQueue::shared().async([weak] {
        const auto self = weak.lock();
        if (!self)
            return;
        auto panel = std::make_shared<plat::SavePanel>();
        panel->setCanCreateDirectories(true);
        panel->setTitle(KLPLocalizedString(QStringLiteral("Export")));
        panel->setPrompt(KLPLocalizedString(QStringLiteral("Export")));
        if (const QString name = proposed_file_name(self->title()); !name.isEmpty())
            panel->setNameFieldStringValue(name);
        // Holds only until a format is settled: the remembered one or the menu's selected one
        // replaces it. It stays when the menu has no items.
        panel->setAllowedFileTypes({QStringLiteral("txt")});

        auto accessory = std::make_shared<plat::View>(plat::Rect{0, 0, 200, 32});
        auto label = plat::TextField::labelWithString(KLPLocalizedString(QStringLiteral("Format:")));
        label->setFrame({0, 5, 60, 22});
        label->setEditable(false);
        label->setSelectable(false);
        label->setBordered(false);
        label->setDrawsBackground(false);
        accessory->addSubview(label);
        auto menu = std::make_shared<plat::PopUpButton>(plat::Rect{50, 2, 140, 22}, false);
        menu->removeAllItems();
        for (const auto& item : self->export_menu_items(panel))
            menu->menu()->addItem(item);
        accessory->addSubview(menu);
        panel->setAccessoryView(accessory);

        // A stored number that no item carries, such as that of a format without a road, matches
        // nothing; the choice is then left to the fallback after the loop.
        const std::int64_t chosen = plat::UserDefaults::standard().integer(kExportTypeKey);
        for (int i = 0; i < menu->numberOfItems(); ++i) {
            if (menu->itemAtIndex(i)->tag() == chosen) {
                menu->selectItemAtIndex(i);
                // Called directly so that the proposed name and the allowed type follow the
                // remembered format: "Plan" becomes "Plan.md" for Markdown. It stores the same
                // choice once more on the way.
                self->selectExportFileType(menu->itemAtIndex(i).get());
                break;
            }
        }
        // Without a format chosen before, the menu shows its first one, and
        // that is the one exported: the name gets its extension when the
        // user types none. Nothing is remembered until the user chooses.
        if (!menu->selectedItem() && menu->numberOfItems() > 0) {
            menu->selectItemAtIndex(0);
            // Sets the file type directly, since going through selectExportFileType would store a
            // format the user never picked.
            if (const auto first = KLPActions::shared().get_action_from_sender(menu->itemAtIndex(0).get()))
                panel->setAllowedFileTypes({first->file_extension()});
        }
        self->m_panel = panel;
        // The handler holds the panel and the menu so that the path and the selected item can
        // still be read when the user answers, but the controller only weakly.
        panel->beginSheetModalForWindow(self->window(), [weak, panel, menu](int response) {
            const auto self = weak.lock();
            if (!self)
                return;
            self->m_panel.reset();
            const auto item = menu->selectedItem();
            const auto command = item ? KLPActions::shared().get_action_from_sender(item.get()) : nullptr;
            // Cancelling, an empty path and an item without a command all end here. Without
            // end_export the guard would stay up and block later exports, and a dark editor would
            // stay light.
            if (response != plat::ModalResponse::OK || panel->path().isEmpty() || !command) {
                self->end_export();
                return;
            }
            // File and action are kept in members because the road's result comes back on a later
            // turn: write_result reads the file, export_interface the action.
            self->m_temp_save_url = QUrl::fromLocalFile(panel->path());
            self->m_temp_export_action = command;
            plat::MainQueue::shared().async([weak, type = command->action_type()] {
                if (const auto self = weak.lock())
                    self->run_export(type);
            });
        });
    });
}

// Runs when the user picks a format and when doc_export_mac restores the remembered one. An
// extension of a known format is replaced and other dots are kept: "Plan.md" becomes "Plan.pdf",
// "Release 1.5 notes" becomes "Release 1.5 notes.pdf". A sender that is no export item, or has no
// panel or command, changes nothing.
void KLPExportDocumentController::selectExportFileType(plat::UserInterfaceItem* sender) {
    auto* item = dynamic_cast<KLPExportMenuItem*>(sender);
    const auto command = KLPActions::shared().get_action_from_sender(sender);
    const auto panel = item ? item->save_panel() : nullptr;
    if (!command || !panel)
        return;
    const QString name = without_export_extension(panel->nameFieldStringValue());
    panel->setNameFieldStringValue(QStringLiteral("%1.%2").arg(name, command->file_extension()));
    panel->setAllowedFileTypes({command->file_extension()});
    // A choice that cannot be stored is only logged; it still holds for the open panel.
    if (auto stored = plat::UserDefaults::standard().set(kExportTypeKey,
                                                         qint64(klp_action_number(command->action_type())));
        !stored)
        KLPLogger::shared().WQMFullLogWarn(QStringLiteral("export: format choice not stored: ") +
                                           stored.error().description);
}

void KLPExportDocumentController::run_export(KLPActionType type) {
    // value() gives an empty road for a type that is not in the table. The export is ended then,
    // because a panel export has already raised the guard.
    const auto road = export_roads().value(type);
    if (!road) {
        end_export();
        return;
    }
    // A waiting create_web_page is kept. doc_create_web_page asks for the HTML road, but
    // export_interface must still see the publishing action or the page would go to a file. In
    // other cases the action becomes that of the format being run.
    if (!m_temp_export_action || m_temp_export_action->action_type() != KLPActionType::create_web_page)
        m_temp_export_action = KLPActions::shared().get_action(type);
    // Has to come before text_storage() is read: the road takes the text's colours from it, and
    // they must be the light ones by then.
    begin_export();
    road(text_storage(), self());
}

// MARK: Results

void KLPExportDocumentController::export_interface(const KLPExportResult& result,
                                                   const std::optional<plat::Error>& error) {
    // Takes a road's result and decides by the action in hand whether it is saved or published. An
    // error ends the export before any data is looked at.
    if (error) {
        present_error(*error);
        return;
    }
    if (m_temp_export_action && m_temp_export_action->action_type() == KLPActionType::create_web_page) {
        // Cleared before anything can fail, so the next export is not mistaken for a web page.
        m_temp_export_action.reset();
        const auto folder = plat::Folders::temporary_directory();
        if (!folder) {
            present_error(folder.error());
            return;
        }
        // A fresh UUID as name keeps two pages in the temporary folder from overwriting each
        // other. klp_publish_web_page_block deletes the file once the publisher has answered.
        const QString file = folder.value() + u'/' + plat::new_uuid_string() + QStringLiteral(".html");
        if (auto written = plat::FileManager::write_data_atomically(file, result.data.value_or(QByteArray()));
            !written) {
            present_error(written.error());
            return;
        }
        // No end_export here: klp_publish_web_page calls it itself as soon as the publishing is
        // started.
        klp_publish_web_page(file);
        return;
    }
    write_result(result);
}

// Saves a result to the file chosen in the panel. With no file chosen there is nowhere to write,
// and the export ends without a message.
void KLPExportDocumentController::write_result(const KLPExportResult& result) {
    const QString path = m_temp_save_url.toLocalFile();
    if (path.isEmpty()) {
        end_export();
        return;
    }
    // A wrapper takes precedence over plain data. A result with neither is written as an empty
    // file.
    plat::Result<void> written;
    if (result.wrapper)
        written = result.wrapper->write(path);
    else
        written = plat::FileManager::write_data_atomically(path, result.data.value_or(QByteArray()));
    if (!written) {
        present_error(written.error());
        return;
    }
    // The export ends first: the notice waits for the user, the export
    // must not.
    const QUrl url = m_temp_save_url;
    // The notice works on its own copy of the URL, since another export may set m_temp_save_url
    // before the notice is shown. It appears even if the controller is gone by then, with a null
    // parent window.
    const std::weak_ptr<KLPExportDocumentController> weak = self();
    plat::MainQueue::shared().async([weak, url] {
        const auto controller = weak.lock();
        KLPFileViewer::offer_show_in_folder(KLPLocalizedString(QStringLiteral("Export Finished")), {url},
                                            controller ? controller->window() : nullptr);
    });
    end_export();
}

// MARK: Attachments

void KLPExportDocumentController::doc_export_attachments_mac(plat::UserInterfaceItem*) {
    // Asks for a folder and writes the attachments' files into it. The text is not rendered, so
    // the editor's colours are left alone, and the target goes from the panel straight to the loop
    // without touching m_temp_save_url.
    auto panel = std::make_shared<plat::OpenPanel>();
    panel->setCanChooseFiles(false);
    panel->setCanChooseDirectories(true);
    panel->setAllowsMultipleSelection(false);
    panel->setPrompt(KLPLocalizedString(QStringLiteral("Export")));
    const std::weak_ptr<KLPExportDocumentController> weak = self();
    panel->beginSheetModalForWindow(window(), [weak, panel](int response) {
        const auto self = weak.lock();
        if (!self || response != plat::ModalResponse::OK || panel->path().isEmpty())
            return;
        const QString folder = canonical_folder(panel->path());
        for (const std::shared_ptr<plat::TextAttachment>& attachment : self->attachments()) {
            // Attachments of another kind, or with no file behind them, are passed over.
            const auto* base = dynamic_cast<const KLPBaseTextAttachmentProtocol*>(attachment.get());
            const auto wrapper = base ? base->klp_file_wrapper() : nullptr;
            if (!wrapper)
                continue;
            // The name comes from the note: one safe file name in the folder.
            const QString path = util_goodpath(plat::safe_path_component(util_name(*wrapper)), folder);
            // The folder that would receive the file must be exactly the chosen one. With "/a/b"
            // chosen, "/a/b/c.png" passes because its folder is "/a/b", while "/a/c.png" or
            // "/a/b/d/c.png" is logged and skipped, and the loop goes on with the next attachment.
            if (path.isEmpty() || canonical_folder(QFileInfo(path).absolutePath()) != folder) {
                KLPLogger::shared().WQMLogWarn("%s [Line %d] attach_url nil %@", {__func__, __LINE__, path});
                continue;
            }
            // A failed write stops the loop: files written before it stay in the folder, and the
            // finished notice is not shown.
            if (auto written = wrapper->write(path); !written) {
                self->present_error(written.error());
                return;
            }
        }
        plat::MainQueue::shared().async([weak, folder] {
            const auto controller = weak.lock();
            KLPFileViewer::offer_show_in_folder(KLPLocalizedString(QStringLiteral("Export Finished")),
                                                {QUrl::fromLocalFile(folder)},
                                                controller ? controller->window() : nullptr);
        });
    });
}

// MARK: Publishing

void KLPExportDocumentController::doc_create_web_page(plat::UserInterfaceItem*) {
    if (!export_roads().contains(KLPActionType::export_html_with_attachment))
        return;
    // Must be set before run_export, which leaves this action in place; it is what later sends the
    // HTML to the publisher and not to a file.
    m_temp_export_action = KLPActions::shared().get_action(KLPActionType::create_web_page);
    run_export(KLPActionType::export_html_with_attachment);
}

void KLPExportDocumentController::klp_publish_web_page(const QString& html_file) {
    const std::weak_ptr<KLPExportDocumentController> weak = self();
    klp_publish_web_page_block(html_file, [weak](const QString& name,
                                                 const std::optional<plat::Error>& error) {
        const auto self = weak.lock();
        if (!self)
            return;
        if (error) {
            KLPLogger::shared().WQMFullLogWarn(QStringLiteral("publish: ") + error->description);
            // Why it failed follows the message: a missing token or keyring
            // is something the user can mend.
            plat::Error shown(QString(), 0, KLPLocalizedString(QStringLiteral("Cannot publish the page")));
            plat::add_cause(shown, error->description);
            // Goes to the note directly, because present_error_string would call end_export. This
            // export has already ended, and another may be under way by the time the publisher
            // answers.
            if (const auto info = self->document_info())
                info->doc_present_error_string(shown.description);
            return;
        }
        if (const auto info = self->document_info())
            info->doc_save_publish_web_name(name);
        // Comes after the name is saved, since web_page_url reads it back from the note.
        self->klp_browse_web_page();
    });
    // The page is in its own file by now, so the export ends without waiting for the publisher:
    // the editor gets its colours back and a new export may start during the upload.
    end_export();
}

// Publishes the file under the note's page name and reports to `block` on the main queue. It takes
// over `html_file`, which is deleted before `block` runs, on success and on failure alike, so
// `block` must not read it.
void KLPExportDocumentController::klp_publish_web_page_block(
    const QString& html_file,
    std::function<void(const QString& name, const std::optional<plat::Error>& error)> block) {
    const auto info = document_info();
    const auto name = KLPWebPublisher::web_name(info ? info->doc_publish_web_name() : QString());
    const auto on_main = [block, html_file](const QString& published,
                                            const std::optional<plat::Error>& error) {
        plat::MainQueue::shared().async([block, html_file, published, error] {
            QFile::remove(html_file);
            block(published, error);
        });
    };
    if (!name) {
        // A refused name takes the same way as a publisher's answer: the file is still removed,
        // and `block` runs on a later turn, never inside this call.
        on_main({}, plat::Error(QStringLiteral("KLPWebPublisher"), 5,
                                QStringLiteral("The page name is not valid.")));
        return;
    }
    KLPWebPublisher::publish(html_file, *name, on_main);
}

void KLPExportDocumentController::doc_delete_web_page(plat::UserInterfaceItem*) {
    klp_delete_web_page();
}

void KLPExportDocumentController::klp_delete_web_page() {
    // Three cases: no name, nothing happens; a name that is not valid, it is only forgotten; a
    // valid one, the page is removed first and forgotten when that succeeds. Past the empty test
    // `info` cannot be null, since a name can only come from it.
    const auto info = document_info();
    const QString name = info ? info->doc_publish_web_name() : QString();
    if (name.isEmpty())
        return;
    // A name that is no page name of ours was never published by this note:
    // nothing is sent for it.
    if (!KLPWebPublisher::is_valid_web_name(name)) {
        info->doc_save_publish_web_name(QString());
        return;
    }
    const std::weak_ptr<KLPExportDocumentController> weak = self();
    // The name is captured to be compared on the answer. If page "a" is being removed while the
    // note is published as "b", the note keeps "b". On an error the name stays, so the removal can
    // be tried again.
    KLPWebPublisher::remove(name, [weak, name](const std::optional<plat::Error>& error) {
        plat::MainQueue::shared().async([weak, name, error] {
            const auto self = weak.lock();
            if (!self)
                return;
            const auto info = self->document_info();
            if (error) {
                self->present_error(*error);
                return;
            }
            // Forgotten only when it is still the note's page.
            if (info && info->doc_publish_web_name() == name)
                info->doc_save_publish_web_name(QString());
        });
    });
}

void KLPExportDocumentController::doc_browse_web_page(plat::UserInterfaceItem*) {
    klp_browse_web_page();
}

QUrl KLPExportDocumentController::web_page_url() const {
    const auto info = document_info();
    return KLPWebPublisher::public_url(info ? info->doc_publish_web_name() : QString());
}

// Opens the page under the name the note holds now. Nothing happens when that name yields no
// usable URL, and a failure to open it is not reported.
void KLPExportDocumentController::klp_browse_web_page() {
    const QUrl url = web_page_url();
    if (url.isValid() && !url.isEmpty())
        (void)plat::Workspace::shared().openURL(url);
}

// MARK: Validation

bool KLPExportDocumentController::validateUserInterfaceItem(plat::UserInterfaceItem& item) {
    // Decides whether a menu item is enabled; an item without a known command is not. An export
    // under way plays no part here: the command stays enabled and bind_export turns it away when
    // it is run.
    const auto command = KLPActions::shared().get_action_from_sender(&item);
    if (!command)
        return false;
    using enum KLPActionType;
    const KLPActionType type = command->action_type();
    if (type == export_panel)
        return true;
    if (type == export_attachments)
        return has_attachments();
    if (type == create_web_page)
        return export_roads().contains(export_html_with_attachment);
    // Both need a page name saved in the note, so they become available after a publication and go
    // off again once klp_delete_web_page has cleared the name.
    if (type == delete_web_page || type == browse_web_page) {
        const auto info = document_info();
        return info && !info->doc_publish_web_name().isEmpty();
    }
    // The formats: enabled when this build writes them.
    return export_roads().contains(type);
}

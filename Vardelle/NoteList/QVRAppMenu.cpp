/*
 * Builds the context menu for notes and carries out what the user picks from it. Each item that
 * acts on notes carries them as its represented object, and the handler reads them back from the
 * sender, so it works on the notes the menu was built for, whatever is selected by then. Items
 * find their handlers through action names registered in the constructor. The presenter for the
 * delete sheet is the one thing remembered here between building a menu and answering it.
 */
#include "Vardelle/NoteList/QVRAppMenu.h"

#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Orvane/Core/Utils/KLPConst.h"
#include "Orvane/Core/Utils/KLPFileViewer.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Text/Image.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Window.h"
#include "Vardelle/MainWindow/Sidebar/VDLNoteCrudViewController.h"
#include "Vardelle/NoteList/VDLNoteListUndo.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteDataOperations.h"
#include "Vardelle/Store/VDLNoteUtility.h"

#include <any>
#include <utility>

namespace {

using Notes = QList<std::shared_ptr<VDLNote>>;
// What a colour item carries: the notes, then the colour.
using NotesAndColor = std::pair<Notes, std::shared_ptr<const KLPColorName>>;

// The pointer form of any_cast gives null when the stored type differs, so a colour item, which
// holds a pair, yields null here, as does a sender that is no menu item. The result points into
// the item and must not outlive it.
const Notes* notes_of(plat::UserInterfaceItem* sender) {
    auto* item = dynamic_cast<plat::MenuItem*>(sender);
    return item ? std::any_cast<Notes>(&item->representedObject()) : nullptr;
}

// Without the picture the colour items still work; they just show no image.
std::optional<plat::Image> color_template() {
    const plat::Bundle* bundle = KLPConst::fmwk_bundle();
    if (!bundle)
        return std::nullopt;
    const QString path = bundle->path_for_resource(QStringLiteral("color"), QStringLiteral("png"));
    if (path.isEmpty())
        return std::nullopt;
    auto image = plat::Image::from_file(path);
    return image.ok() ? std::optional<plat::Image>(image.value()) : std::nullopt;
}

} // namespace

std::shared_ptr<QVRAppMenu> QVRAppMenu::shared() {
    // The constructor is private, so std::make_shared cannot reach it. The object lives until the
    // program exits, which keeps the captured this in the actions valid.
    static const std::shared_ptr<QVRAppMenu> menu(new QVRAppMenu());
    return menu;
}

QVRAppMenu::QVRAppMenu() {
    // These names must match the action strings given to the items below, or a click finds no
    // handler.
    add_action(QStringLiteral("new_note:"), [this](plat::UserInterfaceItem* s) { new_note(s); });
    add_action(QStringLiteral("trash_note:"), [this](plat::UserInterfaceItem* s) { trash_note(s); });
    add_action(QStringLiteral("delete_note:"), [this](plat::UserInterfaceItem* s) { delete_note(s); });
    add_action(QStringLiteral("star_note:"), [this](plat::UserInterfaceItem* s) { star_note(s); });
    add_action(QStringLiteral("edit_notes_color:"),
               [this](plat::UserInterfaceItem* s) { edit_notes_color(s); });
    add_action(QStringLiteral("show_in_finder:"), [this](plat::UserInterfaceItem* s) { show_in_finder(s); });
    add_action(QStringLiteral("send_logs"), [this](plat::UserInterfaceItem*) { send_logs(); });
}

void QVRAppMenu::install_main_menu(const std::shared_ptr<plat::Menu>& menu) {
    main_menu = menu;
    if (!menu)
        return;
    std::shared_ptr<plat::Menu> help;
    for (const auto& item : menu->items())
        if (item->submenu() && item->submenu()->title() == QLatin1String("Help")) {
            help = item->submenu();
            break;
        }
    if (!help)
        return;
    auto sample =
        std::make_shared<plat::MenuItem>(KLPLocalizedString(QStringLiteral("Create Sample Notes\u2026")),
                                         QStringLiteral("create_sample_notes:"), QString());
    // The sample item goes just before the feedback item, or at the end if there is none: with
    // feedback at 1 of 3 items it is inserted at 1 and feedback moves to 2. Each call inserts
    // another one, so a menu should be installed once.
    int at = help->numberOfItems();
    for (int i = 0; i < help->numberOfItems(); ++i)
        if (help->itemAtIndex(i)->action() == plat::normalized_action(QStringLiteral("show_feedback:"))) {
            at = i;
            break;
        }
    help->insertItem(sample, at);
}

std::vector<std::shared_ptr<plat::MenuItem>> QVRAppMenu::note_menu_items(const Notes& notes,
                                                                         plat::ViewController* presenter) {
    std::vector<std::shared_ptr<plat::MenuItem>> items;
    if (notes.isEmpty() || !notes.first())
        return items;
    const auto& first = notes.first();
    auto make = [&](const QString& title, const QString& action) {
        auto item = std::make_shared<plat::MenuItem>(KLPLocalizedString(title), action, QString());
        item->setTarget(shared());
        items.push_back(item);
        return item;
    };
    make(QStringLiteral("New Note"), QStringLiteral("new_note:"));
    auto trash = make(first->is_trash() ? QStringLiteral("Recover") : QStringLiteral("Trash"),
                      QStringLiteral("trash_note:"));
    trash->setRepresentedObject(notes);
    // The tag records which way the item works, since a note may change while the menu is open. A
    // first note in the Trash gives tag 1, the handler then passes false to trash(), and the notes
    // are recovered.
    trash->setTag(first->is_trash() ? 1 : 0);
    if (first->is_trash()) {
        // Held weakly, so a closed pane is not kept alive by its last menu. Passing no presenter
        // also clears the one from an earlier menu.
        m_presenter = presenter ? presenter->shared() : nullptr;
        make(QStringLiteral("Delete Permanently\u2026"), QStringLiteral("delete_note:"))
            ->setRepresentedObject(notes);
    }
    auto star = make(first->is_star() ? QStringLiteral("UnStar") : QStringLiteral("Star"),
                     QStringLiteral("star_note:"));
    star->setRepresentedObject(notes);
    star->setTag(first->is_star() ? 1 : 0);
    items.push_back(plat::MenuItem::separatorItem());
    for (auto& item : color_menu_items(notes))
        items.push_back(std::move(item));
    return items;
}

std::vector<std::shared_ptr<plat::MenuItem>> QVRAppMenu::color_menu_items(const Notes& notes) {
    std::vector<std::shared_ptr<plat::MenuItem>> items;
    if (notes.isEmpty() || !notes.first())
        return items;
    const auto label = VDLNoteUtility::color_label_of_note(*notes.first());
    // No colour label gives an empty code, which later ticks the colour whose own code is empty.
    // The first note alone decides the tick, even when the others differ.
    const QString current = label ? label->code() : QString();
    const auto picture = color_template();
    for (const auto& color : KLPColorsHelper::util_color_objects()) {
        if (!color)
            continue;
        const QString title =
            color->name().isEmpty() ? KLPLocalizedString(QStringLiteral("Unknown")) : color->name();
        auto item = std::make_shared<plat::MenuItem>(title, QStringLiteral("edit_notes_color:"), QString());
        // The pair is built by its exact type because edit_notes_color casts back to that type;
        // another pair type would make the click do nothing.
        item->setRepresentedObject(NotesAndColor{notes, color});
        item->setTarget(shared());
        if (picture)
            item->setImage(picture->tinted(color->color()));
        if (current == color->code() || (current.isEmpty() && color->code().isEmpty()))
            item->setState(plat::ControlStateValue::On);
        items.push_back(item);
    }
    return items;
}

void QVRAppMenu::new_note(plat::UserInterfaceItem*) {
    VDLActionManager::shared().create_note();
}

void QVRAppMenu::trash_note(plat::UserInterfaceItem* sender) {
    const Notes* notes = notes_of(sender);
    if (!notes)
        return;
    // A non-null list proves that the sender is a menu item, so reading its tag needs no further
    // check.
    VDLNoteListUndo::shared().trash(*notes, sender->tag() == 0);
}

void QVRAppMenu::delete_note(plat::UserInterfaceItem* sender) {
    const Notes* notes = notes_of(sender);
    if (!notes)
        return;
    // The remembered presenter may be gone by now; the main window's controller then stands in,
    // and with neither nothing is deleted.
    std::shared_ptr<plat::ViewController> presenter = m_presenter.lock();
    if (!presenter)
        if (plat::Window* main = plat::Application::shared().mainWindow())
            presenter = main->contentViewController();
    if (presenter)
        VDLNoteCrudActions::shared()->open_note_sheet(*notes, *presenter);
}

void QVRAppMenu::star_note(plat::UserInterfaceItem* sender) {
    const Notes* notes = notes_of(sender);
    if (!notes)
        return;
    // The first note's state when the menu was built decides for all.
    VDLNoteListUndo::shared().star(*notes, sender->tag() == 0);
}

void QVRAppMenu::edit_notes_color(plat::UserInterfaceItem* sender) {
    auto* item = dynamic_cast<plat::MenuItem*>(sender);
    const auto* pair = item ? std::any_cast<NotesAndColor>(&item->representedObject()) : nullptr;
    if (!pair || !pair->second)
        return;
    VDLNoteListUndo::shared().color(pair->first, pair->second);
}

void QVRAppMenu::show_in_finder(plat::UserInterfaceItem* sender) {
    const Notes* notes = notes_of(sender);
    if (!notes || notes->isEmpty() || !notes->first())
        return;
    // A selection of several notes still shows one document, that of the first note, and nothing
    // happens when it has no URL.
    if (const auto url = VDLNoteUtility::note_document_url(*notes->first()))
        (void)KLPFileViewer::show_in_folder({*url});
}

void QVRAppMenu::send_logs() {
    (void)QVRLogger::app_log();
}

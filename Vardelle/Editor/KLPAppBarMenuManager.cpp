/*
 * Completes the application's main menu and carries out its import, export, log and quit commands.
 * Commands from KLPActions become menu items, put into existing menus by position or into the
 * Paragraph, Type and Colors menus, which this manager refills as their delegate. A picked import
 * or export command goes to the document controller of the front window, and from there to its
 * import or export responder, unless the lock cover hides the note. Validation uses the same cover
 * test, so the menu state and the commands agree. The positions are fixed, which makes the order
 * of the insertions matter.
 */
#include "Vardelle/Editor/KLPAppBarMenuManager.h"

#include "Orvane/Core/Actions/KLPActionObject.h"
#include "Orvane/Core/Actions/KLPActions.h"
#include "Orvane/Core/Attachments/KLPImageManager.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPLockDocumentControllerProtocol.h"
#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Orvane/Core/Utils/KLPFileViewer.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/BezierPath.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Documents/KLPBaseDocumentController.h"
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"

#include <any>

namespace {

// Fixed positions of the main menu (VDLMainMenu) that the additions use.
constexpr int kFileMenu = 1;
constexpr int kEditMenu = 2;
constexpr int kViewMenu = 3;
// The three own menus go in at 4, 5 and 6 in that order. The item that was at 4 is pushed to 5, 6
// and then 7, and Help moves from 5 to 8. File, Edit and View lie below 4 and keep their positions
// throughout.
constexpr int kParagraphMenu = 4;
constexpr int kTypeMenu = 5;
constexpr int kColorsMenu = 6;
constexpr int kHelpMenu = 8; // the main menu's sixth item once the three menus are in
constexpr int kFileStart = 4;
constexpr int kEditInsert = 5;

// Whether the note behind `front` is hidden by its lock cover: nothing is
// exported from it or imported into it then.
bool is_covered(const std::shared_ptr<KLPDocumentControllerProtocol>& front) {
    // A null front, another kind of controller and a note without a lock controller all count as
    // not covered, so false does not prove that there is a document.
    const auto mac = std::dynamic_pointer_cast<KLPMacDocumentController>(front);
    const auto& lock = mac ? mac->my_lock_controller() : nullptr;
    return lock && lock->doc_is_covered();
}

// Null when no item is found or the item has no submenu; each caller then skips its additions to
// that menu.
std::shared_ptr<plat::Menu> submenu_at(const plat::Menu& menu, int index) {
    const auto item = menu.itemAtIndex(index);
    return item ? item->submenu() : nullptr;
}

// The framework's "color" image, or a round swatch where the framework's
// images don't have it; tinted per colour.
plat::Image color_image() {
    if (std::optional<plat::Image> image = KLPImageManager::shared().image_named(QStringLiteral("color")))
        return *image;
    // The oval of 12 by 12 at 1, 1 leaves a margin of 1 on each side of the 14 by 14 bitmap. Its
    // fill colour only gives the shape, as colors_menu_items tints the image.
    plat::BitmapContext bitmap({14, 14}, 2);
    bitmap.context().setFillColor(plat::Color::white(0));
    bitmap.context().fillPath(plat::BezierPath::oval({1, 1, 12, 12}));
    bitmap.finish();
    return bitmap.image();
}

void replace_items(plat::Menu& menu, const std::vector<std::shared_ptr<plat::MenuItem>>& items) {
    menu.removeAllItems();
    for (const auto& item : items)
        menu.addItem(item);
}

} // namespace

// Gives the manager the shared_ptr owner that shared_from_this() needs when the menus are built.
std::shared_ptr<KLPAppBarMenuManager> KLPAppBarMenuManager::create() {
    return std::shared_ptr<KLPAppBarMenuManager>(new KLPAppBarMenuManager());
}

KLPAppBarMenuManager::KLPAppBarMenuManager()
    : m_quit_handler([] { plat::Application::shared().terminate(); }) {
    // The handlers capture a bare this because no shared_ptr owns the object yet during
    // construction.
    add_action(QStringLiteral("doc_import_mac:"), [this](plat::UserInterfaceItem* s) { doc_import_mac(s); });
    add_action(QStringLiteral("act_export_mac:"), [this](plat::UserInterfaceItem* s) { act_export_mac(s); });
    add_action(QStringLiteral("act_export_attachments_mac:"),
               [this](plat::UserInterfaceItem* s) { act_export_attachments_mac(s); });
    add_action(QStringLiteral("act_publish_web_page_mac:"),
               [this](plat::UserInterfaceItem* s) { act_publish_web_page_mac(s); });
    add_action(QStringLiteral("show_logs:"), [this](plat::UserInterfaceItem* s) { show_logs(s); });
    add_action(QStringLiteral("terminate:"), [this](plat::UserInterfaceItem* s) { terminate(s); });
}

// MARK: Building

std::vector<std::shared_ptr<plat::MenuItem>>
KLPAppBarMenuManager::menu_items_with_actions(const QList<std::shared_ptr<KLPActionObject>>& actions) const {
    std::vector<std::shared_ptr<plat::MenuItem>> items;
    for (const auto& action : actions) {
        // Null actions are dropped, so the result can be shorter than the list passed in, or
        // empty.
        if (!action)
            continue;
        if (action->action_type() == KLPActionType::separator) {
            items.push_back(plat::MenuItem::separatorItem());
            continue;
        }
        auto item = std::make_shared<plat::MenuItem>(action->name(), klp_selector_name(action->selector()),
                                                     action->keyEq());
        // The action's flags must already use the bit values of plat::ModifierFlags, since the
        // cast translates nothing.
        item->setKeyEquivalentModifierMask(static_cast<plat::ModifierFlags>(action->flags()));
        item->setImage(action->menuImage());
        item->setTag(static_cast<int>(action->btnTag()));
        item->setRepresentedObject(action);
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<std::shared_ptr<plat::MenuItem>> KLPAppBarMenuManager::paragraph_menu_items() const {
    return menu_items_with_actions(KLPActions::shared().paragraph_menu_actions());
}

std::vector<std::shared_ptr<plat::MenuItem>> KLPAppBarMenuManager::type_menu_items() const {
    return menu_items_with_actions(KLPActions::shared().type_menu_actions());
}

std::vector<std::shared_ptr<plat::MenuItem>> KLPAppBarMenuManager::colors_menu_items() const {
    std::vector<std::shared_ptr<plat::MenuItem>> items;
    // Made at the first call and shared by later refills; each item gets its own tinted image.
    static const plat::Image image = color_image();
    for (const auto& color : KLPColorsHelper::util_color_objects()) {
        auto item = std::make_shared<plat::MenuItem>(color->name(), QStringLiteral("doc_preference_color:"));
        item->setRepresentedObject(color);
        item->setImage(image.tinted(color->color()));
        items.push_back(std::move(item));
    }
    return items;
}

// Inserts an empty menu under a localized title at `index` and returns it. The caller must store
// the result in its member, because menuNeedsUpdate recognises the menus by those pointers.
std::shared_ptr<plat::Menu> KLPAppBarMenuManager::add_own_menu(plat::Menu& main_menu, const QString& name,
                                                               const QString& title, int index) {
    auto menu = std::make_shared<plat::Menu>(name);
    menu->setTitle(KLPLocalizedString(title));
    menu->setDelegate(std::static_pointer_cast<KLPAppBarMenuManager>(shared_from_this()));
    auto holder = std::make_shared<plat::MenuItem>(KLPLocalizedString(title));
    holder->setSubmenu(menu);
    main_menu.insertItem(holder, index);
    return menu;
}

// The argument is not used: the application's main menu is the one completed. Call this once per
// main menu, as each call inserts everything again.
void KLPAppBarMenuManager::manage_app_bar_menu(const std::shared_ptr<plat::Menu>&) {
    const std::shared_ptr<plat::Menu> main_menu = plat::Application::shared().mainMenu();
    if (!main_menu) {
        KLPLogger::shared().WQMFullLogError(QStringLiteral("menu: no main menu to complete"));
        return;
    }
    const auto self = shared_from_this();
    const KLPActions& actions = KLPActions::shared();

    // 1. File: import and export with this manager as target, publishing,
    //    then the lock commands.
    if (const auto file = submenu_at(*main_menu, kFileMenu)) {
        // `i` is the index of the last inserted item, so `++i` puts the next one right below it.
        // With every command present, the separator is at 4, import, export and attachments at 5
        // to 7, a separator at 8, the web page commands at 9 to 11, three separators at 12 to 14,
        // and the lock commands start at 15.
        int i = kFileStart;
        file->insertItem(plat::MenuItem::separatorItem(), i);
        // Replaces the command's own selector with one of this manager's actions and makes the
        // manager the target. A null command yields no item and leaves `i` alone, so no index is
        // skipped. The web page and lock items further down get no target here.
        const auto add_targeted = [&](const std::shared_ptr<KLPActionObject>& command,
                                      const QString& action) {
            const auto items = menu_items_with_actions({command});
            if (items.empty())
                return;
            items.front()->setTarget(self);
            items.front()->setAction(action);
            file->insertItem(items.front(), ++i);
        };
        add_targeted(KLPActions::importx(), QStringLiteral("doc_import_mac:"));
        add_targeted(KLPActions::exportx(), QStringLiteral("act_export_mac:"));
        add_targeted(KLPActions::exportx_attachments(), QStringLiteral("act_export_attachments_mac:"));
        file->insertItem(plat::MenuItem::separatorItem(), ++i);
        for (const auto& item :
             menu_items_with_actions({KLPActions::create_web_page(), KLPActions::browse_web_page(),
                                      KLPActions::delete_web_page()}))
            file->insertItem(item, ++i);
        for (int n = 0; n < 3; ++n)
            file->insertItem(plat::MenuItem::separatorItem(), ++i);
        for (const auto& item : menu_items_with_actions(actions.lock_menu_actions()))
            file->insertItem(item, ++i);
        file->insertItem(plat::MenuItem::separatorItem(), ++i);
    }

    // 2, 3. Paragraph and Type.
    m_my_paragraph_menu = add_own_menu(*main_menu, QStringLiteral("main_paragraph_menu"),
                                       QStringLiteral("Paragraph"), kParagraphMenu);
    m_my_type_menu =
        add_own_menu(*main_menu, QStringLiteral("main_type_menu"), QStringLiteral("Type"), kTypeMenu);

    // 4. Edit: each command inserted at the same index, so a longer list
    //    ends up reversed.
    if (const auto edit = submenu_at(*main_menu, kEditMenu)) {
        for (const auto& item : menu_items_with_actions(actions.edit_menu_actions()))
            edit->insertItem(item, kEditInsert);
    }

    // 5. The view commands go on top of the View menu, which (unlike the
    //    rebuilt Type menu) keeps them.
    if (const auto view = submenu_at(*main_menu, kViewMenu)) {
        // Inserting at 0 each time reverses the list: A, B, C ends up as C, B, A above the items
        // already there.
        for (const auto& item : menu_items_with_actions(actions.view_menu_actions()))
            view->insertItem(item, 0);
    }

    // 6. Colors.
    m_my_colors_menu =
        add_own_menu(*main_menu, QStringLiteral("main_colors_menu"), QStringLiteral("Colors"), kColorsMenu);

    // Filled now too, so that their key equivalents work before they first open.
    for (const auto& own : {m_my_paragraph_menu, m_my_type_menu, m_my_colors_menu})
        menuNeedsUpdate(*own);

    // 7. Show Logs on top of Help.
    if (const auto help = submenu_at(*main_menu, kHelpMenu)) {
        auto logs = std::make_shared<plat::MenuItem>(KLPLocalizedString(QStringLiteral("Show Logs…")),
                                                     QStringLiteral("show_logs:"));
        logs->setTarget(self);
        help->insertItem(logs, 0);
        help->insertItem(plat::MenuItem::separatorItem(), 1);
    }
}

// Menus are told apart by address, not by title, and a menu that is none of the three is left as
// it is. The new items are built before the old ones are removed.
void KLPAppBarMenuManager::menuNeedsUpdate(plat::Menu& menu) {
    if (&menu == m_my_paragraph_menu.get())
        replace_items(menu, paragraph_menu_items());
    else if (&menu == m_my_colors_menu.get())
        replace_items(menu, colors_menu_items());
    else if (&menu == m_my_type_menu.get())
        replace_items(menu, type_menu_items());
}

// MARK: Commands

std::shared_ptr<KLPDocumentControllerProtocol> KLPAppBarMenuManager::front_document_controller() {
    // The main window is asked only when there is no key window at all; a key window that carries
    // no document controller gives null.
    plat::Window* window = plat::Application::shared().keyWindow();
    if (!window)
        window = plat::Application::shared().mainWindow();
    // A cast across to an unrelated interface: it succeeds only if the window's class also
    // implements the proxy protocol, and a null window gives a null carrier.
    const auto* carrier = dynamic_cast<KLPMacDocumentControllerProxyProtocol*>(window);
    return carrier ? carrier->document_controller_proxy() : nullptr;
}

// With a front document the import belongs to that document alone: if it is covered or has no
// import responder, nothing happens. The hook for importing without a document runs only when
// there is no front controller, and only if one is installed.
void KLPAppBarMenuManager::doc_import_mac(plat::UserInterfaceItem* sender) {
    if (const auto front = front_document_controller()) {
        if (is_covered(front))
            return;
        const auto base = std::dynamic_pointer_cast<KLPBaseDocumentController>(front);
        if (const auto importer = base ? base->import_responder() : nullptr)
            (void)importer->performAction(QStringLiteral("doc_import_mac:"), sender);
        return;
    }
    if (const auto& import = KLPDocumentInterfaceHooks::shared().import_without_document)
        import(sender);
}

// Passes `action` under the export controller's own name for it, so act_export_mac: arrives there
// as doc_export_mac:. A null front gets past the cover test, but the cast then gives null and
// nothing is sent.
void KLPAppBarMenuManager::send_to_export_controller(const QString& action, plat::UserInterfaceItem* sender) {
    const auto front = front_document_controller();
    if (is_covered(front))
        return;
    const auto base = std::dynamic_pointer_cast<KLPBaseDocumentController>(front);
    if (const auto exporter = base ? base->export_responder() : nullptr)
        (void)exporter->performAction(action, sender);
}

void KLPAppBarMenuManager::act_export_mac(plat::UserInterfaceItem* sender) {
    send_to_export_controller(QStringLiteral("doc_export_mac:"), sender);
}

void KLPAppBarMenuManager::act_export_attachments_mac(plat::UserInterfaceItem* sender) {
    send_to_export_controller(QStringLiteral("doc_export_attachments_mac:"), sender);
}

void KLPAppBarMenuManager::act_publish_web_page_mac(plat::UserInterfaceItem*) {
    send_to_export_controller(QStringLiteral("doc_export_mac:"), nullptr);
}

// Uses the first sink that is a rolling file log and stops there, even when it has no files yet.
// Other kinds of sink are passed over.
void KLPAppBarMenuManager::show_logs(plat::UserInterfaceItem*) {
    for (const auto& sink : KLPLogger::shared().sinks()) {
        const auto* file_log = dynamic_cast<const KLPRollingFileLog*>(sink.get());
        if (!file_log)
            continue;
        const QStringList files = file_log->log_files();
        if (!files.isEmpty())
            (void)KLPFileViewer::show_in_folder({QUrl::fromLocalFile(files.front())},
                                                plat::Application::shared().keyWindow());
        return;
    }
}

// Quitting goes through m_quit_handler, which the constructor points at the application's
// terminate; with an empty handler the command does nothing.
void KLPAppBarMenuManager::terminate(plat::UserInterfaceItem*) {
    if (m_quit_handler)
        m_quit_handler();
}

// Export needs a front document that is not covered. Import is refused only for a covered one:
// with no front document is_covered gives false, so the item stays enabled for the hook in
// doc_import_mac. Items without a known command, and all other command types, stay enabled.
bool KLPAppBarMenuManager::validateUserInterfaceItem(plat::UserInterfaceItem& item) {
    const auto command = KLPActions::shared().get_action_from_sender(&item);
    if (!command)
        return true;
    const KLPActionType type = command->action_type();
    if (type == KLPActionType::export_panel || type == KLPActionType::export_attachments) {
        const auto front = front_document_controller();
        return front && !is_covered(front);
    }
    if (type == KLPActionType::import_panel)
        return !is_covered(front_document_controller());
    return true;
}

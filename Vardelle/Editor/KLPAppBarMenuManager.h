#pragma once

#include "Platform/UI/Menu.h"
#include "Platform/UI/Responder.h"

#include <QList>

#include <functional>
#include <memory>
#include <vector>

class KLPActionObject;
class KLPBaseDocumentController;
class KLPDocumentControllerProtocol;

// Completes the application's main menu (VDLMainMenu) with the note commands
// of the command catalogue: import, export, publishing and lock items in the
// File menu, the catalogue's edit and view commands, the Paragraph, Type and
// Colors menus (rebuilt each time they open) and "Show Logs…". It is also the
// target of the commands that must find the note of the front window.
//
// Catalogue items have no target: they travel the responder chain of the key
// window (the editor, the note's import, export and lock controllers and its
// document controller). Made once by the application delegate after the
// catalogue was filled; main thread only.
class KLPAppBarMenuManager : public plat::Responder, public plat::MenuDelegate {
public:
    static std::shared_ptr<KLPAppBarMenuManager> create();
    QString class_name() const override { return QStringLiteral("KLPAppBarMenuManager"); }

    // Builds the additions on the application's main menu (the argument is
    // not used). Call once.
    void manage_app_bar_menu(const std::shared_ptr<plat::Menu>& menu = nullptr);

    // MenuDelegate: the Paragraph, Type and Colors menus are emptied and
    // filled anew; other menus are left alone.
    void menuNeedsUpdate(plat::Menu& menu) override;

    // One item per command, in order; a command of action type 1 becomes a
    // separator. The command object is each item's represented object.
    std::vector<std::shared_ptr<plat::MenuItem>>
    menu_items_with_actions(const QList<std::shared_ptr<KLPActionObject>>& actions) const;
    std::vector<std::shared_ptr<plat::MenuItem>> paragraph_menu_items() const;
    std::vector<std::shared_ptr<plat::MenuItem>> type_menu_items() const;
    // One item per note colour, its image the "color" image tinted with it;
    // the note's document controller handles and checks them.
    std::vector<std::shared_ptr<plat::MenuItem>> colors_menu_items() const;

    // Import into the front note, or without one through the import
    // controller's own road.
    void doc_import_mac(plat::UserInterfaceItem* sender);
    // The front note's export controller exports; nothing without a note.
    void act_export_mac(plat::UserInterfaceItem* sender);
    void act_export_attachments_mac(plat::UserInterfaceItem* sender);
    void act_publish_web_page_mac(plat::UserInterfaceItem* sender);
    // Shows the newest file of the first rolling file log in the file
    // manager; nothing without a file log or file.
    void show_logs(plat::UserInterfaceItem* sender);
    // Quits through the handler (the application's quit by default).
    void terminate(plat::UserInterfaceItem* sender);
    void setQuit_handler(std::function<void()> handler) { m_quit_handler = std::move(handler); }

    // Export and Export Attachments are enabled only while the key window
    // (else the main window) carries a note that its lock cover does not
    // hide; Import is disabled while that note is covered; everything else
    // is enabled.
    bool validateUserInterfaceItem(plat::UserInterfaceItem& item) override;

    // The note of the key window, else of the main window; null when neither
    // carries one.
    static std::shared_ptr<KLPDocumentControllerProtocol> front_document_controller();

    const std::shared_ptr<plat::Menu>& my_paragraph_menu() const { return m_my_paragraph_menu; }
    void setMy_paragraph_menu(const std::shared_ptr<plat::Menu>& menu) { m_my_paragraph_menu = menu; }
    const std::shared_ptr<plat::Menu>& my_type_menu() const { return m_my_type_menu; }
    void setMy_type_menu(const std::shared_ptr<plat::Menu>& menu) { m_my_type_menu = menu; }
    const std::shared_ptr<plat::Menu>& my_colors_menu() const { return m_my_colors_menu; }
    void setMy_colors_menu(const std::shared_ptr<plat::Menu>& menu) { m_my_colors_menu = menu; }

private:
    KLPAppBarMenuManager();
    // A menu of its own hung under a new main-menu item at `index`.
    std::shared_ptr<plat::Menu> add_own_menu(plat::Menu& main_menu, const QString& name, const QString& title,
                                             int index);
    // Sends `action` to the front note's export controller.
    void send_to_export_controller(const QString& action, plat::UserInterfaceItem* sender);

    std::shared_ptr<plat::Menu> m_my_paragraph_menu;
    std::shared_ptr<plat::Menu> m_my_type_menu;
    std::shared_ptr<plat::Menu> m_my_colors_menu;
    std::function<void()> m_quit_handler;
};

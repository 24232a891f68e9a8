#pragma once

#include "Platform/UI/Responder.h"

#include <QList>

#include <memory>
#include <vector>

class VDLNote;

namespace plat {
class Menu;
class MenuItem;
class ViewController;
} // namespace plat

// One shared object with two jobs: it adds "Create Sample Notes…" to the
// Help menu at launch, and it builds the context menu of notes the note
// list shows on a right click (new note, trash or recover, delete for good
// in the Trash, star or unstar, the note colours) and answers that menu's actions. The items it builds
// target it. Main thread only.
class QVRAppMenu : public plat::Responder {
public:
    static std::shared_ptr<QVRAppMenu> shared();
    QString class_name() const override { return QStringLiteral("QVRAppMenu"); }

    std::shared_ptr<plat::Menu> main_menu;

    void install_main_menu(const std::shared_ptr<plat::Menu>& menu);
    // `presenter` shows the sheet of Delete Permanently… (offered when the
    // first note is in the Trash); without one, the main window's.
    std::vector<std::shared_ptr<plat::MenuItem>> note_menu_items(const QList<std::shared_ptr<VDLNote>>& notes,
                                                                 plat::ViewController* presenter = nullptr);
    std::vector<std::shared_ptr<plat::MenuItem>>
    color_menu_items(const QList<std::shared_ptr<VDLNote>>& notes);

    void new_note(plat::UserInterfaceItem* sender);
    void trash_note(plat::UserInterfaceItem* sender);
    // Asks, then deletes the item's notes for good.
    void delete_note(plat::UserInterfaceItem* sender);
    void star_note(plat::UserInterfaceItem* sender);
    void edit_notes_color(plat::UserInterfaceItem* sender);
    void show_in_finder(plat::UserInterfaceItem* sender);
    // Only makes sure the application logger exists; sends nothing.
    void send_logs();

private:
    QVRAppMenu();
    std::weak_ptr<plat::ViewController> m_presenter;
};

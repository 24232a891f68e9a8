#pragma once

// The window in which the owner of a shared note manages who takes part:
// invite people by their user name on the server, give each read-only or
// read-and-write access, remove them, copy the share link, stop sharing.
// Someone else's shared note shows its link and lets this user leave it.
//
// Each window is bound to its own note for its whole life: what it saves,
// stops or reports concerns that note only. Every change goes to the server
// through the sync engine and the window shows the share as the server
// returned it; a failure is shown in the window and changes nothing.
//
// Main thread.

#include "Platform/Cloud/CloudError.h"
#include "Platform/UI/ViewController.h"
#include "Vardelle/Sync/VDLCloudSharing.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class VDLCloudSync;

namespace plat {
class Button;
class PopUpButton;
class TextField;
class View;
class Window;
} // namespace plat

class VDLCloudShareWindow final : public plat::ViewController {
public:
    // Opens the window of the note and asks the engine for its share (made
    // when the note has none yet).
    static std::shared_ptr<VDLCloudShareWindow> open(const std::shared_ptr<VDLCloudSync>& engine,
                                                     const QString& zguid, const QString& title);
    ~VDLCloudShareWindow() override;

    const QString& zguid() const { return m_zguid; }
    const std::shared_ptr<plat::Window>& window() const { return m_window; }
    // The share as the server last returned it; none before it came.
    const std::optional<plat::CloudRecord>& share() const { return m_share; }
    // Whether an answer of the server is awaited.
    bool busy() const { return m_busy; }
    // What the window says below its controls: progress, or why the last
    // change did not go through.
    QString status_text() const;

    // The controls, for the people who use the window and for tests.
    plat::TextField& user_field() const { return *m_user_field; }
    plat::PopUpButton& permission_popup() const { return *m_permission; }
    plat::Button& invite_button() const { return *m_invite; }
    plat::Button& copy_link_button() const { return *m_copy_link; }
    plat::Button& stop_button() const { return *m_stop; }
    // One row per invited person, in the server's order.
    struct Row {
        QString user;
        std::shared_ptr<plat::TextField> name; // the user and where they stand: "(invited)", "(joined)"
        std::shared_ptr<plat::PopUpButton> permission;
        std::shared_ptr<plat::Button> remove;
    };
    const QList<Row>& rows() const { return m_rows; }

    // Called after each answer of the server has been shown (tests wait on it).
    std::function<void()> on_change;

    // Popup items: 0 read only, 1 read and write.
    static constexpr int read_only_item = 0;
    static constexpr int read_write_item = 1;

    void loadView() override;

    // Actions.
    void invite(plat::UserInterfaceItem*);
    void permission_changed(plat::UserInterfaceItem* sender);
    void remove_person(plat::UserInterfaceItem* sender);
    void copy_link(plat::UserInterfaceItem*);
    void stop_sharing(plat::UserInterfaceItem*);

    VDLCloudShareWindow(std::weak_ptr<VDLCloudSync> engine, QString zguid, QString title);

private:
    void load_share();
    // Shows the share anew when the server's differs, keeping the status line.
    void refresh_share();
    void save(plat::CloudRecord share);
    // Shows an answer of the engine (on the main queue).
    VDLCloudShareCompletion shown_on_main();
    void shown(const plat::CloudResult<plat::CloudRecord>& answer);
    void set_busy(bool busy, const QString& text);
    void rebuild_rows();
    bool owner() const;

    const std::weak_ptr<VDLCloudSync> m_engine;
    const QString m_zguid;
    const QString m_title;
    std::shared_ptr<plat::Window> m_window;
    std::optional<plat::CloudRecord> m_share;
    bool m_busy = false;
    std::shared_ptr<plat::View> m_root;
    std::shared_ptr<plat::View> m_people;
    std::shared_ptr<plat::TextField> m_user_field;
    std::shared_ptr<plat::PopUpButton> m_permission;
    std::shared_ptr<plat::Button> m_invite;
    std::shared_ptr<plat::Button> m_copy_link;
    std::shared_ptr<plat::Button> m_stop;
    std::shared_ptr<plat::TextField> m_status;
    QList<Row> m_rows;
};

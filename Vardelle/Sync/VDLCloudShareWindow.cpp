/*
 * Shows one note's share in a window and edits it through the engine. open builds the window and
 * asks for the share; an edit takes the share last received, changes its participants and saves
 * the whole record. The answer comes back to the main queue, where a share in it replaces m_share
 * and the rows. m_busy lets one edit run at a time: set_busy disables the controls until the
 * answer. Callbacks hold the controller weakly, so an answer that comes after it is gone does
 * nothing.
 */
#include "Vardelle/Sync/VDLCloudShareWindow.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/MemberAction.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/PopUpButton.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Sync/VDLCloudSharing.h"
#include "Vardelle/Sync/VDLCloudSync.h"
#include "Vardelle/Sync/VDLCloudSyncError.h"

namespace {

constexpr double kWidth = 460;
constexpr double kSide = 16;
constexpr double kRow = 24;
constexpr double kGap = 8;
constexpr double kTop = 52;           // below the invite row
constexpr double kPeopleHeight = 168; // seven people before the list scrolls out of sight
// 52 + 168 + 48 + 32 = 300: the status line starts at 228, the buttons at 260 and, being 28 high,
// end at 288, which leaves 12 below.
constexpr double kHeight = kTop + kPeopleHeight + 2 * kRow + 4 * kGap;

QString tr(const char* english) {
    return KLPLocalizedString(QString::fromUtf8(english));
}

// The action string must equal one that loadView registers with add_action, which ties it to the
// method it runs.
std::shared_ptr<plat::Button> button(const QString& title, const char* action,
                                     const std::shared_ptr<plat::Responder>& target, plat::Rect frame) {
    auto made = plat::Button::buttonWithTitle(title, QString::fromLatin1(action), target);
    made->setBezelStyle(plat::Button::BezelStyle::Rounded);
    made->setFrame(frame);
    return made;
}

std::shared_ptr<plat::PopUpButton>
make_permission_popup(const char* action, const std::shared_ptr<plat::Responder>& target, plat::Rect frame) {
    auto popup = std::make_shared<plat::PopUpButton>(frame);
    // The order must match read_only_item and read_write_item, the indexes by which the rows
    // select a permission and the edits read it back.
    popup->addItemsWithTitles({tr("Read Only"), tr("Read & Write")});
    popup->setAction(QString::fromLatin1(action));
    popup->setTarget(target);
    return popup;
}

QString status_word(plat::CloudParticipantStatus status) {
    switch (status) {
    case plat::CloudParticipantStatus::pending:
        return tr("invited");
    case plat::CloudParticipantStatus::accepted:
        return tr("joined");
    case plat::CloudParticipantStatus::removed:
        return tr("removed");
    case plat::CloudParticipantStatus::unknown:
        break;
    }
    return {};
}

} // namespace

VDLCloudShareWindow::VDLCloudShareWindow(std::weak_ptr<VDLCloudSync> engine, QString zguid, QString title)
    : m_engine(std::move(engine)), m_zguid(std::move(zguid)), m_title(std::move(title)) {}

VDLCloudShareWindow::~VDLCloudShareWindow() = default;

std::shared_ptr<VDLCloudShareWindow> VDLCloudShareWindow::open(const std::shared_ptr<VDLCloudSync>& engine,
                                                               const QString& zguid, const QString& title) {
    // The observer and the engine's callbacks need a weak reference to the controller, which its
    // constructor couldn't give; so the window is built and the share loaded here, once a
    // shared_ptr owns it.
    auto controller = std::make_shared<VDLCloudShareWindow>(engine, zguid, title);
    controller->m_window = std::make_shared<plat::Window>(plat::Rect{0, 0, kWidth, kHeight});
    const QString shown = title.isEmpty() ? tr("Note") : title;
    controller->m_window->setTitle(tr("Share") + QStringLiteral(" \u201C") + shown +
                                   QStringLiteral("\u201D"));
    controller->m_window->setContentViewController(controller);
    controller->m_window->center();
    controller->m_window->makeKeyAndOrderFront();
    // Someone accepting, leaving or given other access shows without a
    // change of the owner's: the window shows the share as the server has it.
    const std::weak_ptr<VDLCloudShareWindow> weak = controller;
    plat::NotificationCenter::shared().add_observer(
        std::static_pointer_cast<const void>(controller), VDLCloudShareChangedNotification,
        [weak](const plat::Notification& notification) {
            // A change that comes during a request is passed over, and so is one of another share,
            // told apart by its record name.
            const auto self = weak.lock();
            if (self && !self->m_busy && self->m_share &&
                self->m_share->record_id.name == notification.object.to_string())
                self->refresh_share();
        });
    // Last, with the window already on screen: until the answer comes it shows the busy text set
    // at the end of loadView.
    controller->load_share();
    return controller;
}

void VDLCloudShareWindow::loadView() {
    m_root = std::make_shared<plat::View>(plat::Rect{0, 0, kWidth, kHeight});
    const auto self = shared();
    const double inner = kWidth - 2 * kSide;
    constexpr double popup_width = 130;
    constexpr double invite_width = 80;

    m_user_field = plat::TextField::textFieldWithString({});
    m_user_field->setPlaceholderString(tr("User name"));
    // The field takes what the two fixed widths leave: 460 - 32 = 428 inside, less 130, 80 and two
    // gaps of 8, gives 202.
    m_user_field->setFrame({kSide, kSide, inner - popup_width - invite_width - 2 * kGap, kRow});
    m_root->addSubview(m_user_field);
    m_permission = make_permission_popup(
        "", self, {kSide + inner - popup_width - invite_width - kGap, kSide, popup_width, kRow});
    // No target here: the choice is only read when Invite is pressed, unlike that of the pop-ups
    // in the rows, which is saved at once.
    m_permission->setTarget(nullptr);
    m_root->addSubview(m_permission);
    m_invite = button(tr("Invite"), "share_invite:", self,
                      {kSide + inner - invite_width, kSide, invite_width, kRow});
    m_root->addSubview(m_invite);

    m_people = std::make_shared<plat::View>(plat::Rect{kSide, kTop, inner, kPeopleHeight});
    m_root->addSubview(m_people);

    const double bottom = kTop + kPeopleHeight + kGap;
    m_status = plat::TextField::labelWithString({});
    m_status->setFrame({kSide, bottom, inner, kRow});
    m_root->addSubview(m_status);
    const double buttons = bottom + kRow + kGap;
    m_copy_link = button(tr("Copy Link"), "share_copy_link:", self, {kSide, buttons, 110, kRow + 4});
    m_root->addSubview(m_copy_link);
    m_stop = button(tr("Stop Sharing"), "share_stop:", self, {kSide + inner - 130, buttons, 130, kRow + 4});
    m_root->addSubview(m_stop);
    setView(m_root);

    // The controller keeps these actions itself, so a strong reference in them would keep it alive
    // for good.
    const std::weak_ptr<VDLCloudShareWindow> weak = std::static_pointer_cast<VDLCloudShareWindow>(self);
    add_action(QStringLiteral("share_invite:"), plat::member_action(weak, &VDLCloudShareWindow::invite));
    add_action(QStringLiteral("share_permission:"),
               plat::member_action(weak, &VDLCloudShareWindow::permission_changed));
    add_action(QStringLiteral("share_remove:"),
               plat::member_action(weak, &VDLCloudShareWindow::remove_person));
    add_action(QStringLiteral("share_copy_link:"),
               plat::member_action(weak, &VDLCloudShareWindow::copy_link));
    add_action(QStringLiteral("share_stop:"), plat::member_action(weak, &VDLCloudShareWindow::stop_sharing));
    // Comes after setView, because set_busy calls view(), which must find the root in place, and
    // after the controls are made, because it sets their state.
    set_busy(true, tr("Preparing the share…"));
}

QString VDLCloudShareWindow::status_text() const {
    return m_status ? m_status->stringValue() : QString();
}

bool VDLCloudShareWindow::owner() const {
    const auto engine = m_engine.lock();
    const auto meta = engine ? engine->note_meta(m_zguid) : std::nullopt;
    // A note without meta counts as this user's own, and so does one whose engine is gone; only a
    // known scope other than the private one makes the user a guest.
    return !meta || meta->scope == VDLCloudScope::private_db;
}

void VDLCloudShareWindow::set_busy(bool busy, const QString& text) {
    m_busy = busy;
    // Called for its effect: it makes sure that loadView has run, or the controls used below would
    // still be null.
    view();
    m_status->setStringValue(text);
    // Only the owner edits the people; a guest can still copy the link and leave. m_share is only
    // ever set from an answer that has a share part, so the link test below needs no check for
    // one.
    const bool manage = !busy && m_share && owner();
    m_user_field->setEnabled(manage);
    m_permission->setEnabled(manage);
    m_invite->setEnabled(manage);
    m_copy_link->setEnabled(!busy && m_share && !m_share->share->url.isEmpty());
    m_stop->setEnabled(!busy && m_share.has_value());
    m_stop->setTitle(owner() ? tr("Stop Sharing") : tr("Leave Share"));
    for (const Row& row : m_rows) {
        row.permission->setEnabled(manage);
        row.remove->setEnabled(manage);
    }
}

void VDLCloudShareWindow::load_share() {
    const auto engine = m_engine.lock();
    if (!engine) {
        set_busy(false, cloud_sync_error_text(cloud_sync_error::not_started));
        return;
    }
    engine->prepare_share(m_zguid, m_title, shown_on_main());
}

void VDLCloudShareWindow::refresh_share() {
    const auto engine = m_engine.lock();
    if (!engine)
        return;
    const std::weak_ptr<VDLCloudShareWindow> weak = std::static_pointer_cast<VDLCloudShareWindow>(shared());
    engine->prepare_share(m_zguid, m_title, [weak](plat::CloudResult<VDLCloudPreparedShare> answer) {
        // A failed look keeps what the window shows.
        if (!answer.ok() || !answer.value().share.share)
            return;
        plat::MainQueue::shared().async([weak, share = answer.value().share] {
            const auto self = weak.lock();
            // Tested again on the main queue, as an edit or a stop may have begun since the
            // question was sent. An equal share is left alone, so that the rows, and a pop-up in
            // use there, aren't rebuilt for nothing.
            if (!self || self->m_busy || !self->m_share || self->m_share == share)
                return;
            self->m_share = share;
            self->rebuild_rows();
            // The text shown now is set again, so a message such as that of a copied link outlives
            // the refresh.
            self->set_busy(false, self->status_text());
            if (self->on_change)
                self->on_change();
        });
    });
}

void VDLCloudShareWindow::save(plat::CloudRecord share) {
    const auto engine = m_engine.lock();
    if (!engine)
        return;
    // Busy first, so that no second edit starts from the share this save is about to replace.
    // m_share is assigned only when the answer comes.
    set_busy(true, tr("Saving…"));
    engine->save_share(m_zguid, share, shown_on_main());
}

// The engine answers on its own queue; the window shows the share on the
// main one, if it is still open.
VDLCloudShareCompletion VDLCloudShareWindow::shown_on_main() {
    const std::weak_ptr<VDLCloudShareWindow> weak = std::static_pointer_cast<VDLCloudShareWindow>(shared());
    return [weak](plat::CloudResult<VDLCloudPreparedShare> r) {
        const plat::CloudResult<plat::CloudRecord> answer =
            r.ok() ? plat::CloudResult<plat::CloudRecord>(r.value().share)
                   : plat::CloudResult<plat::CloudRecord>(r.error());
        plat::MainQueue::shared().async([weak, answer] {
            if (const auto self = weak.lock())
                self->shown(answer);
        });
    };
}

void VDLCloudShareWindow::shown(const plat::CloudResult<plat::CloudRecord>& answer) {
    // Without a share part even a good answer is a failure here. m_share then stays set as it was:
    // after a failed save the controls come back, after a failed first load they stay disabled.
    if (answer.ok() && answer.value().share) {
        m_share = answer.value();
        rebuild_rows();
        set_busy(false, {});
    } else {
        const QString why = answer.ok() ? tr("The note could not be shared.") : answer.error().description;
        QVRLogger::app_log().error(QStringLiteral("cloud share window ") + m_zguid + QStringLiteral(": ") +
                                   why);
        set_busy(false, why);
    }
    if (on_change)
        on_change();
}

// The rows are made anew each time, and their controls don't yet follow the busy state or the
// ownership, so every caller goes on to set_busy. The list of old views is taken first, since
// removing a view changes what its parent holds.
void VDLCloudShareWindow::rebuild_rows() {
    const std::vector<std::shared_ptr<plat::View>> old = m_people->subviews();
    for (const auto& subview : old)
        subview->removeFromSuperview();
    m_rows.clear();
    if (!m_share || !m_share->share)
        return;
    const auto self = shared();
    const double width = m_people->bounds().width();
    double y = 0;
    for (const plat::CloudShareParticipant& person : m_share->share->participants) {
        if (person.role == plat::CloudParticipantRole::owner)
            continue;
        auto name = plat::TextField::labelWithString(person.user_record_name + QStringLiteral(" (") +
                                                     status_word(person.status) + QStringLiteral(")"));
        name->setFrame({0, y, width - 130 - 90 - 2 * kGap, kRow});
        m_people->addSubview(name);
        Row row;
        row.user = person.user_record_name;
        row.name = name;
        row.permission =
            make_permission_popup("share_permission:", self, {width - 130 - 90 - kGap, y, 130, kRow});
        row.permission->selectItemAtIndex(
            person.permission == plat::CloudSharePermission::read_write ? read_write_item : read_only_item);
        m_people->addSubview(row.permission);
        row.remove = button(tr("Remove"), "share_remove:", self, {width - 90, y, 90, kRow});
        m_people->addSubview(row.remove);
        m_rows.append(row);
        // Only a person shown takes up space: the owner, skipped above, leaves no gap, and the
        // rows start at 0, 32, 64 and so on.
        y += kRow + kGap;
    }
}

void VDLCloudShareWindow::invite(plat::UserInterfaceItem*) {
    if (m_busy || !m_share || !m_share->share)
        return;
    const QString user = m_user_field->stringValue().trimmed();
    // A name that fails stays in the field to be corrected; set_busy is called here only to show
    // the message.
    if (!plat::cloud_name_is_valid(user)) {
        set_busy(false, tr("Type the user name of the person to invite."));
        return;
    }
    plat::CloudRecord share = *m_share;
    auto& people = share.share->participants;
    const auto permission = m_permission->indexOfSelectedItem() == read_write_item
                                ? plat::CloudSharePermission::read_write
                                : plat::CloudSharePermission::read_only;
    bool found = false;
    // Someone already on the share gets the new permission instead of a second entry, which the
    // row actions, matching by user name, couldn't tell from the first.
    for (plat::CloudShareParticipant& person : people)
        if (person.user_record_name == user) {
            person.permission = permission;
            found = true;
        }
    if (!found) {
        plat::CloudShareParticipant person;
        person.user_record_name = user;
        person.permission = permission;
        people.append(person);
    }
    m_user_field->setStringValue({});
    save(share);
}

void VDLCloudShareWindow::permission_changed(plat::UserInterfaceItem* sender) {
    if (m_busy || !m_share || !m_share->share)
        return;
    // The row is found by the control that sent the action, the participant by user name.
    // Positions won't do: the owner has no row, so row 0 may be participant 1. A control from rows
    // since rebuilt matches none, and nothing is saved.
    for (const Row& row : m_rows) {
        if (static_cast<plat::UserInterfaceItem*>(row.permission.get()) != sender)
            continue;
        plat::CloudRecord share = *m_share;
        for (plat::CloudShareParticipant& person : share.share->participants)
            if (person.user_record_name == row.user)
                person.permission = row.permission->indexOfSelectedItem() == read_write_item
                                        ? plat::CloudSharePermission::read_write
                                        : plat::CloudSharePermission::read_only;
        save(share);
        return;
    }
}

void VDLCloudShareWindow::remove_person(plat::UserInterfaceItem* sender) {
    if (m_busy || !m_share || !m_share->share)
        return;
    for (const Row& row : m_rows) {
        if (static_cast<plat::UserInterfaceItem*>(row.remove.get()) != sender)
            continue;
        plat::CloudRecord share = *m_share;
        share.share->participants.removeIf(
            [&](const plat::CloudShareParticipant& person) { return person.user_record_name == row.user; });
        save(share);
        return;
    }
}

void VDLCloudShareWindow::copy_link(plat::UserInterfaceItem*) {
    if (!m_share || !m_share->share || m_share->share->url.isEmpty())
        return;
    const auto pasteboard = plat::Pasteboard::generalPasteboard();
    pasteboard->clearContents();
    // Fully encoded, the link is plain ASCII with everything else percent-encoded, so it can be
    // pasted where only such text is taken.
    pasteboard->setString(cloud_share_link(m_share->share->url).toString(QUrl::FullyEncoded),
                          plat::PasteboardType::String);
    m_status->setStringValue(tr("The link is copied. Only the people you invite can open it."));
}

void VDLCloudShareWindow::stop_sharing(plat::UserInterfaceItem*) {
    const auto engine = m_engine.lock();
    if (m_busy || !m_share || !engine)
        return;
    set_busy(true, owner() ? tr("Stopping…") : tr("Leaving…"));
    const std::weak_ptr<VDLCloudShareWindow> weak = std::static_pointer_cast<VDLCloudShareWindow>(shared());
    engine->stop_sharing(m_zguid, [weak](std::optional<plat::CloudError> error) {
        plat::MainQueue::shared().async([weak, error] {
            const auto self = weak.lock();
            if (!self)
                return;
            // On an error m_share stays, so the button comes back for another try. On success it
            // is cleared before set_busy, which then leaves the controls disabled. Once the window
            // is closed, window_of no longer finds it, so sharing the note again opens a new one.
            if (error) {
                self->set_busy(false, error->description);
            } else {
                self->m_share.reset();
                self->rebuild_rows();
                self->set_busy(false, tr("The note is no longer shared."));
                if (self->m_window)
                    self->m_window->close();
            }
            if (self->on_change)
                self->on_change();
        });
    });
}

/*
 * Drives the share window of one note with synthetic mouse and key events and compares the outcome
 * with what an in-memory cloud server holds. SetUp starts a profile, makes a note, opens its
 * window and waits until the share exists, so the tests begin with a share to which nobody has
 * been invited. Requests are answered later: a test reads the change counter, acts, then waits
 * until the counter has risen and the window is no longer busy. The server's people are read over
 * a separate connection, so they are checked independently of the window's rows.
 */
#include "Vardelle/Sync/VDLCloudShareWindow.h"

#include "Platform/Cloud/MemoryCloudServer.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/PopUpButton.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Sync/VDLCloudShare.h"
#include "Vardelle/Sync/VDLCloudSharing.h"
#include "tests/Vardelle/Sync/ShareTestSupport.h"

namespace cloud_share_window_test {

using plat::CloudSharePermission;
using share_test::People;
using share_test::Profile;

// The window of Ada's note, driven with clicks and keys the way a person
// works it; what counts is what the server then holds.
class CloudShareWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ada = people.started("ada", "user-ada");
        zguid = People::note(ada, "Plans", "our plans");
        window = VDLCloudShareWindow::open(ada.engine, zguid, "Plans");
        // Set after open, so early changes may go uncounted. That does no harm: tests compare with
        // a value read just before acting, not with an absolute count.
        window->on_change = [this] { ++changes; };
        ASSERT_TRUE(People::wait_for([&] { return !window->busy(); }));
        ASSERT_TRUE(window->share()) << window->status_text().toStdString();
    }
    void TearDown() override {
        if (window->window())
            window->window()->close();
        // Runs what is still queued while the fixture is alive, because on_change writes to it
        // through a captured this.
        plat::MainQueue::shared().pump();
    }

    // Waits for the window to show the server's answer to what was just done.
    void answered(int before) {
        // Both halves matter. The window may not be busy yet right after a click, and a raised
        // counter alone may be a change from the middle of the work. The caller must read `before`
        // ahead of the click, or a quick answer would already be included and the wait would run
        // out.
        ASSERT_TRUE(People::wait_for([&] { return changes > before && !window->busy(); }))
            << window->status_text().toStdString();
    }
    static void click(plat::View& view) {
        plat::Window* w = view.window();
        ASSERT_TRUE(w);
        // Layout comes first so that the bounds used for the aim belong to the current arrangement
        // of rows and buttons.
        w->layoutIfNeeded();
        const plat::Rect b = view.bounds();
        // Aims at the centre, converted from the view's coordinates to the window's, which mouse
        // events use. A view with bounds 0, 0, 100, 20 is hit at its own point 50, 10.
        const plat::Point at =
            view.convertPoint_toView({b.x() + b.width() / 2, b.y() + b.height() / 2}, nullptr);
        w->sendEvent(plat::Event::mouseEvent(plat::EventType::LeftMouseDown, at, 0, 1, w));
        w->sendEvent(plat::Event::mouseEvent(plat::EventType::LeftMouseUp, at, 0, 1, w));
        plat::MainQueue::shared().pump();
    }
    static void choose(plat::PopUpButton& popup, int index) {
        // Stands in for the person picking an item: the handler returns the index when the menu
        // pops up. It has to be in place before the click and is removed afterwards, so that a
        // later menu does not get this answer.
        plat::Menu::setPopUpHandler([index](plat::Menu&, plat::Point) { return index; });
        click(popup);
        plat::Menu::setPopUpHandler(nullptr);
    }
    static void type(plat::TextField& field, const QString& text) {
        // The click puts the focus in the field, since the keys below are sent to the window and
        // not to the field. Nothing is cleared first, so the field should be empty when this is
        // called.
        click(field);
        plat::Window& w = *field.window();
        // Each event carries the same key code; the character string is what tells the letters
        // apart.
        for (const QChar c : text)
            w.sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown, plat::KeyCode::A, QString(c), 0,
                                              QString(c), false, &w));
        plat::MainQueue::shared().pump();
    }
    // The people of the share as the server has it, owner left out.
    QMap<QString, CloudSharePermission> on_server() {
        // An empty map has several causes: no share in the engine's meta, a share with only its
        // owner, or a failed fetch, since errors are not reported here.
        QMap<QString, CloudSharePermission> out;
        const auto meta = ada.engine->note_meta(zguid);
        if (!meta || !meta->share_record_name)
            return out;
        const auto reader = plat::CloudContainer::make(VDLCloudDefaultContainer, server->connect("user-ada"));
        std::promise<void> done;
        plat::CloudFetchRecordsOperation op;
        // The zone names the current user as owner, which fits because the reader is connected as
        // user-ada, whose note it is.
        op.record_ids = {
            plat::CloudRecordID{*meta->share_record_name, {"Notes", plat::cloud_current_user_owner}}};
        op.record_fetched = [&](const plat::CloudRecordID&, const plat::CloudResult<plat::CloudRecord>& r) {
            if (r.ok() && r.value().share)
                for (const auto& person : r.value().share->participants)
                    if (person.role != plat::CloudParticipantRole::owner)
                        out.insert(person.user_record_name, person.permission);
        };
        op.finished = [&](std::optional<plat::CloudError>) { done.set_value(); };
        reader->add(std::move(op));
        // The callbacks write to locals by reference, so this must not return before finished has
        // run. The wait does not pump the main queue, so finished cannot depend on it.
        done.get_future().wait();
        return out;
    }

    // Declared before people, whose connect function reaches it through this; members are
    // destroyed in reverse order, so the server outlives them.
    std::shared_ptr<plat::MemoryCloudServer> server = plat::MemoryCloudServer::make();
    People people{[this](const QString& user) { return server->connect(user); }};
    Profile ada;
    QString zguid;
    std::shared_ptr<VDLCloudShareWindow> window;
    int changes = 0;
};

TEST_F(CloudShareWindowTest, InvitingSettingPermissionsAndRemovingChangeTheServersPeople) {
    EXPECT_TRUE(window->window()->isVisible());
    EXPECT_TRUE(on_server().isEmpty());

    type(window->user_field(), "user-ben");
    choose(window->permission_popup(), VDLCloudShareWindow::read_write_item);
    // Read after typing and choosing, so that only changes following the invite click can satisfy
    // the wait.
    int before = changes;
    click(window->invite_button());
    answered(before);
    EXPECT_EQ(on_server(),
              (QMap<QString, CloudSharePermission>{{"user-ben", CloudSharePermission::read_write}}));
    EXPECT_TRUE(window->user_field().stringValue().isEmpty());

    type(window->user_field(), "user-cy");
    choose(window->permission_popup(), VDLCloudShareWindow::read_only_item);
    before = changes;
    click(window->invite_button());
    answered(before);
    ASSERT_EQ(window->rows().size(), 2);
    EXPECT_EQ(window->rows()[0].user, "user-ben");
    EXPECT_EQ(window->rows()[1].permission->indexOfSelectedItem(), VDLCloudShareWindow::read_only_item);

    before = changes;
    // A row's own popup sends the new permission at once; no invite click follows. Only user-ben's
    // entry changes, from read_write to read_only.
    choose(*window->rows()[0].permission, VDLCloudShareWindow::read_only_item);
    answered(before);
    EXPECT_EQ(on_server(),
              (QMap<QString, CloudSharePermission>{{"user-ben", CloudSharePermission::read_only},
                                                   {"user-cy", CloudSharePermission::read_only}}));

    before = changes;
    click(*window->rows()[1].remove);
    answered(before);
    EXPECT_EQ(on_server(),
              (QMap<QString, CloudSharePermission>{{"user-ben", CloudSharePermission::read_only}}));
    ASSERT_EQ(window->rows().size(), 1);

    // A name the server cannot take is refused in the window.
    type(window->user_field(), QString(300, 'x'));
    // No answered() here: the refusal is expected by the time the click has pumped the main queue.
    // The server still holds one person, user-ben.
    click(window->invite_button());
    EXPECT_FALSE(window->status_text().isEmpty());
    EXPECT_EQ(on_server().size(), 1);
}

// Someone accepting the invitation shows in the open window, without the
// owner doing anything: the owner's next pull brings the changed share.
TEST_F(CloudShareWindowTest, AnAcceptedInvitationShowsInTheOpenWindow) {
    type(window->user_field(), "user-ben");
    int before = changes;
    click(window->invite_button());
    answered(before);
    ASSERT_EQ(window->rows().size(), 1);
    EXPECT_EQ(window->rows()[0].name->stringValue(), "user-ben (invited)");

    // A second profile on the same server, so the acceptance reaches Ada's window only by way of
    // the server.
    const Profile ben = people.started("ben", "user-ben");
    before = changes;
    ASSERT_EQ(People::open_link(ben, window->share()->share->url), std::nullopt);
    People::sync(ada);
    // Waits for the text itself, because other changes may raise the counter first. The size is
    // tested before rows()[0] is read, so a moment without rows does not index an empty list.
    ASSERT_TRUE(People::wait_for([&] {
        return changes > before && window->rows().size() == 1 &&
               window->rows()[0].name->stringValue() == "user-ben (joined)";
    })) << window->rows()[0].name->stringValue().toStdString();
    EXPECT_TRUE(window->status_text().isEmpty()) << window->status_text().toStdString();
}

TEST_F(CloudShareWindowTest, TheLinkIsCopiedAndStoppingEndsTheShare) {
    const auto pasteboard = plat::Pasteboard::generalPasteboard();
    // Emptied first, so that text found afterwards can only come from this click.
    pasteboard->clearContents();
    click(window->copy_link_button());
    const auto copied = pasteboard->stringForType(plat::PasteboardType::String);
    ASSERT_TRUE(copied);
    // The copied text is not compared directly: cloud_share_server_url turns it back into the
    // address the server gave the share.
    EXPECT_EQ(cloud_share_server_url(QUrl(*copied)), window->share()->share->url);

    const int before = changes;
    click(window->stop_button());
    answered(before);
    // A pull that was under way may bring the note as it was; the next one
    // brings it without its share.
    People::sync(ada);
    EXPECT_TRUE(People::wait_for([&] { return !ada.engine->note_meta(zguid)->share_record_name; }));
    EXPECT_FALSE(window->window()->isVisible());
    EXPECT_TRUE(People::notes(ada).contains(zguid)) << "the owner keeps the note";
}

// The application's face: shared notes read as shared, and each note has one
// window of its own.
TEST_F(CloudShareWindowTest, TheShareFaceAnswersFromTheEnginesMeta) {
    VDLCloudShare& face = VDLCloudShare::shared();
    // The face is one shared object for the whole process, so the engine set here is taken away
    // again at the end; otherwise later tests would meet this one's engine.
    face.set_engine(ada.engine);
    const auto note_of = [&](const QString& id) {
        for (const auto& n : plat::objects_as<VDLNote>(
                 ada.stack->main_context().fetch_all(VDLNote::fetch_request()).value_or({})))
            if (n->zguid() == id)
                return n;
        return std::shared_ptr<VDLNote>();
    };
    const auto shared_note = note_of(zguid);
    ASSERT_TRUE(shared_note);
    // Being shared does not stop a note from being shareable: the owner's shared note answers true
    // to both questions, the private one only to the second.
    EXPECT_TRUE(face.is_note_shared(*shared_note));
    EXPECT_TRUE(face.can_share_note(*shared_note));
    const QString other = People::note(ada, "Private", "x");
    People::sync(ada);
    const auto private_note = note_of(other);
    EXPECT_FALSE(face.is_note_shared(*private_note));
    EXPECT_TRUE(face.can_share_note(*private_note));

    face.share_note(*private_note);
    const auto opened = face.window_of(other);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->zguid(), other);
    // Asking again while the first window is open must give the same object, not a second window
    // for the note.
    face.share_note(*private_note);
    EXPECT_EQ(face.window_of(other), opened) << "one window per note";
    // The window is closed only after the work begun by opening it has ended.
    ASSERT_TRUE(People::wait_for([&] { return !opened->busy(); }));
    opened->window()->close();
    face.set_engine({});
}

} // namespace cloud_share_window_test

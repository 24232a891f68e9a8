/*
 * Checks how a note's document controller joins the parts of its interface and hands work on to
 * them. Doubles are registered in a shared set of hooks, from which a document gets its lock,
 * import, export and main view controllers. Link objects in the responder chain write their names
 * to one list, which shows who answered an action and in what order. Hooks are installed before
 * the document is created, because its lock controller is expected right afterwards. Alerts and
 * errors go through replaceable handlers, and errors arrive only when the main queue is pumped.
 */
#include "Vardelle/Documents/KLPMacDocumentController.h"

#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Protocols/KLPLockDocumentControllerProtocol.h"
#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Documents/WindowController.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "tests/Orvane/Support/ModelObjects.h"

#include "EditorDouble.h"

#include <gtest/gtest.h>

namespace {

// A link of the note's responder chain that answers one action and records
// what reached it.
class Link : public plat::Responder {
public:
    QString class_name() const override { return QStringLiteral("Link"); }
    QStringList* log = nullptr;
    // The handler finds the list through the link itself, so both the link and the fixture's list
    // must outlive any action sent to it; the name is copied into the handler.
    Link(QStringList* log_, const QString& name, const QString& action) : log(log_) {
        add_action(action, [this, name](plat::UserInterfaceItem*) { log->append(name); });
    }
};

// Its doc_lock override is empty, so "lock" can reach the list only through the action registered
// by the inherited Link constructor.
class Lock : public Link, public KLPLockDocumentControllerProtocol {
public:
    // Weak, so this double does not keep the note's controller alive; the test locks it to see
    // that it leads back to that controller.
    std::weak_ptr<KLPDocumentControllerProtocol> proxy;
    std::shared_ptr<KLPMainViewControllerProtocol> bound;
    using Link::Link;
    void doc_lock(plat::UserInterfaceItem*) override {}
    void doc_unlock(plat::UserInterfaceItem*) override {}
    bool doc_is_locked() const override { return false; }
    void post_lock_interface_initialize(const std::shared_ptr<KLPMainViewControllerProtocol>& c) override {
        bound = c;
    }
};

// Installs hooks for one test and takes them away afterwards.
class KLPMacDocumentControllerTest : public ::testing::Test {
protected:
    // A reference to the shared hooks, not a copy: what a test assigns here is seen by documents
    // created afterwards, and stays until TearDown.
    KLPDocumentInterfaceHooks& hooks = KLPDocumentInterfaceHooks::shared();
    QStringList chain;
    std::shared_ptr<Lock> lock;

    void install_chain() {
        // The first half of the pair is null and only the responder is supplied, which is enough
        // for tests that look at the chain alone.
        hooks.make_import_controller = [this](const auto&) {
            return KLPChainedController<KLPImportDocumentController>{
                nullptr, std::make_shared<Link>(&chain, "import", "doc_import:")};
        };
        hooks.make_export_controller = [this](const auto&) {
            return KLPChainedController<KLPExportDocumentController>{
                nullptr, std::make_shared<Link>(&chain, "export", "doc_export_mac:")};
        };
        // Runs again for a further document and replaces the fixture's lock, so a test that
        // creates several documents compares against the newest one.
        hooks.make_lock_controller = [this](const std::shared_ptr<KLPDocumentControllerProtocol>& proxy) {
            lock = std::make_shared<Lock>(&chain, "lock", "doc_lock:");
            lock->proxy = proxy;
            return lock;
        };
        hooks.make_main_view_controller = [] { return std::make_shared<editor_double::Editor>(); };
    }
    void TearDown() override {
        // The installed hooks capture this fixture, so they must be gone before it is destroyed;
        // assigning a fresh object empties the shared one.
        hooks = KLPDocumentInterfaceHooks();
        plat::Alert::setModalHandler(nullptr);
        KLPErrorUtilities::set_presenter(nullptr);
        // Runs what the test left queued, after the hooks and handlers are removed, so that it
        // cannot run in the middle of the next test.
        plat::MainQueue::shared().pump();
    }
};

// The zguid names both the folder and the file, as in /notes/X/X.kelpin, and is the title a window
// falls back to.
std::shared_ptr<KLPDocument> document_at(const QString& zguid) {
    auto document = KLPDocument::create();
    document->setFileURL(QUrl::fromLocalFile("/notes/" + zguid + "/" + zguid + ".kelpin"));
    return document;
}

std::shared_ptr<plat::Window> new_window() {
    return std::make_shared<plat::Window>(plat::Rect{0, 0, 1100, 700});
}

// The editor pane's road: a window controller and main view controller for
// the note, then post_interface_initialize_mvc. Commands sent to the editor
// pass the import, export and lock controllers and end at the document
// controller; the text is loaded, the lock controller told, and the window
// titled with the note title when the pane set one, else the zguid.
TEST_F(KLPMacDocumentControllerTest, CompletingAnEditorChainsItsRespondersLoadsTheTextAndTitlesTheWindow) {
    install_chain();
    // The first pass expects the title "Groceries"; the second has an empty name and expects the
    // zguid.
    for (const QString& proxy_name : {QStringLiteral("Groceries"), QString()}) {
        SCOPED_TRACE(proxy_name.toStdString());
        chain.clear();
        auto document = document_at("A1B2C3D4-0000-4000-8000-000000000001");
        const auto& controller = document->document_controller();
        ASSERT_EQ(controller->my_lock_controller(), lock);
        EXPECT_EQ(lock->proxy.lock(), controller) << "the lock controller leads back to its note";
        // Text and name are assigned before there is an editor; both are taken up later, by
        // post_interface_initialize_mvc.
        controller->doc_assign_text_storage(std::make_shared<plat::TextStorage>("note text"));
        controller->setDoc_name_proxy(proxy_name);

        const auto window = new_window();
        document->create_window_controller(window);
        // The cast shows that the main view controller came from the installed hook, and gives
        // access to the double's log.
        auto editor = std::dynamic_pointer_cast<editor_double::Editor>(document->mvc());
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->proxy.lock(), controller);
        ASSERT_EQ(document->windowControllers().size(), 1u);
        EXPECT_EQ(document->windowControllers().front(), document->window_controller());
        EXPECT_EQ(controller->doc_main_window(), window);

        controller->post_interface_initialize_mvc(document->mvc());
        EXPECT_TRUE(editor->log->contains("assign_content_controller"));
        EXPECT_EQ(editor->content->view->storage()->string(), "note text");
        EXPECT_EQ(lock->bound, document->mvc());
        EXPECT_EQ(window->title(),
                  proxy_name.isEmpty() ? "A1B2C3D4-0000-4000-8000-000000000001" : proxy_name);

        // The first three actions are answered by links. No link answers doc_outline_toggle:, so
        // it passes them and reaches the document controller, which calls back into the editor.
        for (const char* action : {"doc_import:", "doc_export_mac:", "doc_lock:", "doc_outline_toggle:"})
            EXPECT_TRUE(editor->tryToPerform(action, nullptr)) << action;
        // Exact equality also shows that no link answered twice or took an action meant for
        // another.
        EXPECT_EQ(chain, (QStringList{"import", "export", "lock"}));
        EXPECT_TRUE(editor->log->contains("main_outline_toggle")) << "reached the document controller";
        // An action without a taker gives false, so the true results above do mean that somebody
        // answered.
        EXPECT_FALSE(editor->tryToPerform("nobody_answers:", nullptr));
    }
}

// The same road from a window controller whose window shows the editor.
TEST_F(KLPMacDocumentControllerTest, CompletingFromAWindowControllerStartsTheChainThereAndLeavesTheTitle) {
    install_chain();
    auto document = document_at("A1B2C3D4-0000-4000-8000-000000000002");
    const auto& controller = document->document_controller();
    auto editor = std::make_shared<editor_double::Editor>();
    const auto window = new_window();
    // This editor does not come from the hook: the controller has to find it as the window's
    // content view controller, so it is put there before the call below.
    window->setContentViewController(editor);
    window->setTitle("kept");
    auto window_controller = std::make_shared<plat::WindowController>(window);

    controller->post_interface_initialize(window_controller);
    EXPECT_EQ(controller->doc_main_view_controller(), editor);
    EXPECT_TRUE(editor->log->contains("assign_content_controller"));
    EXPECT_EQ(lock->bound, editor);
    EXPECT_TRUE(window_controller->tryToPerform("doc_lock:", nullptr));
    EXPECT_TRUE(window_controller->tryToPerform("doc_outline_toggle:", nullptr));
    EXPECT_EQ(window->title(), "kept");
}

// Nothing installed: the document has no editor, lock, export or import
// controller, and the operations that need them do nothing.
TEST_F(KLPMacDocumentControllerTest, WithoutInstalledPartsANoteWorksWithoutEditorLockSheetOrPrinting) {
    // Without install_chain the hooks keep their empty default state, which is what this test is
    // about.
    auto document = document_at("A1B2C3D4-0000-4000-8000-000000000003");
    const auto& controller = document->document_controller();
    EXPECT_FALSE(controller->my_lock_controller());
    EXPECT_FALSE(controller->export_controller());
    EXPECT_FALSE(controller->import_controller());

    const auto window = new_window();
    document->create_window_controller(window);
    EXPECT_FALSE(document->mvc());
    EXPECT_EQ(controller->doc_main_window(), window);
    // A null main view controller is accepted, and the window is still titled with the zguid.
    controller->post_interface_initialize_mvc(nullptr);
    EXPECT_EQ(window->title(), "A1B2C3D4-0000-4000-8000-000000000003");

    // An editor is loaded after all, so that the missing rename sheet is due to the missing hook
    // and not to having nowhere to show it.
    auto editor = std::make_shared<editor_double::Editor>();
    controller->doc_load_main_controller(editor);
    controller->doc_batch_rename_tag(make_tag("#work", 1));
    document->printDocument(nullptr);
    EXPECT_FALSE(document->has_printed_block());
    EXPECT_FALSE(editor->log->contains("content_presentViewControllerAsSheet #work"));
}

// The rename sheet is presented over the editor with the controller as its
// delegate; the new name gets a "#" only when it lacks one, and the tag is
// renamed in the editor's text.
TEST_F(KLPMacDocumentControllerTest, RenamingATagAsksForTheNameAndPutsTheHashInFrontOnlyWhenMissing) {
    // Filled by the hook when the sheet is made; it lets the test answer in place of the user.
    std::weak_ptr<KLPTagRenameViewControllerProtocol> delegate;
    hooks.make_tag_rename_controller =
        [&delegate](const std::shared_ptr<KLPTagObject>& tag,
                    const std::weak_ptr<KLPTagRenameViewControllerProtocol>& d) {
            delegate = d;
            auto sheet = std::make_shared<plat::ViewController>();
            // The sheet carries the tag's name as its title, which is how the editor's log entry
            // can end in "#work".
            sheet->setTitle(tag->name());
            return sheet;
        };
    const struct {
        QString typed;
        QString text;
    } rows[] = {{"home", "buy #home now"}, {"#Home", "buy #Home now"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed.toStdString());
        auto document = document_at("A1B2C3D4-0000-4000-8000-000000000004");
        const auto& controller = document->document_controller();
        const auto tag = make_tag("#work", 1);
        auto storage = std::make_shared<plat::TextStorage>("buy #work now");
        // "buy " takes four characters and "#work" five, hence {4, 5}. The range carries the tag's
        // own key, tying this stretch of text to the tag object.
        storage->addAttribute(KLPAttributeKey::custom_tag, tag->okey_value(), {4, 5});
        controller->doc_assign_text_storage(storage);
        auto editor = std::make_shared<editor_double::Editor>();
        controller->doc_load_main_controller(editor);

        // This only presents the sheet. The text changes when the delegate receives renamed_tag,
        // with "home" becoming "#home" and "#Home" kept as typed, capital included.
        controller->doc_batch_rename_tag(tag);
        EXPECT_TRUE(editor->log->contains("content_presentViewControllerAsSheet #work"));
        ASSERT_EQ(delegate.lock(), controller);
        delegate.lock()->renamed_tag(tag, row.typed);
        EXPECT_EQ(editor->content->view->storage()->string(), row.text);
    }
}

// Alerts answer the button pressed; errors are shown later, over the note's
// window, a message as a Generic Error.
TEST_F(KLPMacDocumentControllerTest, AlertsAndErrorsArePresentedOverTheNotesWindow) {
    auto document = document_at("A1B2C3D4-0000-4000-8000-000000000005");
    const auto& controller = document->document_controller();
    const auto window = new_window();
    document->create_window_controller(window);

    // Captured by reference, so changing it below changes what the next alert answers without
    // installing a new handler.
    int answer = plat::ModalResponse::Continue;
    plat::Alert::setModalHandler([&answer](const plat::Alert&) { return answer; });
    auto alert = std::make_shared<plat::Alert>();
    EXPECT_EQ(controller->doc_present_alert_modal(alert), plat::ModalResponse::Continue);
    answer = plat::ModalResponse::SecondButton;
    EXPECT_EQ(controller->doc_present_alert_modal(alert), plat::ModalResponse::SecondButton);
    int given = 0;
    // The response is checked right after the call with no pump between: the callback has run by
    // the time doc_present_alert returns. A null callback is accepted too.
    controller->doc_present_alert(alert, [&given](int response) { given = response; });
    EXPECT_EQ(given, plat::ModalResponse::SecondButton);
    controller->doc_present_alert(alert, nullptr);

    QList<QPair<plat::Error, const void*>> shown;
    KLPErrorUtilities::set_presenter([&shown](const plat::Error& error, const void* responder) {
        shown.append({error, responder});
    });
    // A ready error keeps its own code, here 3; a bare string is wrapped in one with code 1 and
    // becomes the last line of its description.
    controller->doc_present_error(KLPErrorUtilities::KLPError(3, "disk"));
    controller->doc_present_error_string("Oops");
    EXPECT_TRUE(shown.isEmpty()) << "shown on a later turn of the main queue";
    plat::MainQueue::shared().pump();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].first.code, 3);
    EXPECT_EQ(shown[1].first.code, 1);
    EXPECT_TRUE(shown[1].first.description.endsWith("\nOops"));
    for (const auto& [error, responder] : shown)
        EXPECT_EQ(responder, window.get());
}

} // namespace

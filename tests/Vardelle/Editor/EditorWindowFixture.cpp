/*
 * Builds an editor window around a content view controller and drives it with synthetic key and
 * mouse events. The constructor wires the document, delegate, window and configuration together,
 * and the helpers then act on that shared window and its text view. Input helpers go through the
 * window's sendEvent, while loading and undo call the controller and undo manager directly. Each
 * of these actions ends by pumping the main queue, so work queued by one step runs before the
 * next.
 */
#include "tests/Vardelle/Editor/EditorWindowFixture.h"

#include "Orvane/Core/Editor/KLPTextView.h"
#include "Orvane/Core/Layout/KLPLayoutManager.h"
#include "Orvane/Core/Objects/KLPPreferenceObject.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Window.h"

// Gives nullopt when no preference has been assigned, so callers need not have one.
std::optional<plat::Date> EditorDocumentController::document_last_edit() const {
    return preference ? preference->last_edited_date() : std::nullopt;
}

EditorWindowTest::EditorWindowTest() {
    document = std::make_shared<EditorDocumentController>();
    controller->setDocument_controller_proxy(document);
    controller->setContent_editing_delegate(pane);
    window = std::make_shared<plat::Window>(plat::Rect{0, 0, 800, 600});
    window->setContentViewController(controller);
    window->makeKeyAndOrderFront();
    // What the document controller does when it loads the note.
    configuration = KLPOrvaneEngineConfiguration::default_configuration();
    // The configuration gets its text view before the controller gets the configuration; its
    // original typing attributes then go to the view both as the original set and as the current
    // one.
    configuration->setText_view(controller->my_textview());
    controller->setOrvane_configuration(configuration);
    view().setOriginal_typing_attributes(configuration->original_typing_attributes());
    view().setTypingAttributes(configuration->original_typing_attributes());
    window->makeFirstResponder(&view());
    window->layoutIfNeeded();
    plat::MainQueue::shared().pump();
}

// Pumps while the members still exist, since they are destroyed only after this body ends.
EditorWindowTest::~EditorWindowTest() {
    window->close();
    plat::MainQueue::shared().pump();
}

KLPTextView& EditorWindowTest::view() const {
    return *controller->my_textview();
}

// Sends one key-down per QChar without modifiers: "a b" goes out with the key codes Unknown,
// Space, Unknown. A line break gets no Return code here; press_return() sends that.
void EditorWindowTest::type(const QString& text) {
    for (QChar c : text) {
        const int code = c == u' ' ? plat::KeyCode::Space : plat::KeyCode::Unknown;
        window->sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown, code, QString(c), 0, QString(c),
                                                false, window.get()));
        plat::MainQueue::shared().pump();
    }
}

void EditorWindowTest::press_return() {
    window->sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown, plat::KeyCode::Return,
                                            QStringLiteral("\r"), 0, QStringLiteral("\r"), false,
                                            window.get()));
    plat::MainQueue::shared().pump();
}

void EditorWindowTest::press_command_k() {
    window->sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown, plat::KeyCode::Unknown,
                                            QStringLiteral("k"), plat::Command, QStringLiteral("k"), false,
                                            window.get()));
    plat::MainQueue::shared().pump();
}

// A click_count of 2 sends a single down and up pair, both marked 2, with no single click before
// it.
void EditorWindowTest::click_at(plat::Point point_in_view, int click_count, plat::ModifierFlags flags) {
    const plat::Point in_window = view().convertPoint_toView(point_in_view, nullptr);
    window->sendEvent(
        plat::Event::mouseEvent(plat::EventType::LeftMouseDown, in_window, flags, click_count, window.get()));
    window->sendEvent(
        plat::Event::mouseEvent(plat::EventType::LeftMouseUp, in_window, flags, click_count, window.get()));
    plat::MainQueue::shared().pump();
}

plat::Rect EditorWindowTest::character_rect(plat::Index index) const {
    return view().klp_layoutManager()->klp_boundingRectForCharRange({index, 1});
}

// The centre of the character's rect is passed on as a point of the text view; index 3 measures
// the range {3, 1}.
void EditorWindowTest::click_character(plat::Index index, int click_count) {
    const plat::Rect rect = character_rect(index);
    click_at(rect.center(), click_count);
}

void EditorWindowTest::load(const plat::AttributedString& text) {
    controller->assign_content_controller(text);
    window->layoutIfNeeded();
    plat::MainQueue::shared().pump();
}

void EditorWindowTest::undo() {
    view().undoManager()->undo();
    plat::MainQueue::shared().pump();
}

plat::ValueMap EditorWindowTest::body_attributes() const {
    return configuration->original_typing_attributes();
}

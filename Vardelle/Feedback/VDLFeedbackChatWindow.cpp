/*
 * Makes the feedback window on the first call of shared(), puts the palette in it and brings it to
 * the front on request. The constructor sets the window up in order: palette, confirmation for
 * plain-http links, centred position, then any stored frame. From then on the window reports moves
 * and resizes to this class as its delegate, and each report writes the frame to the user defaults
 * for the next run.
 */
#include "Vardelle/Feedback/VDLFeedbackChatWindow.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Foundation/MainThread.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Responder.h"
#include "Vardelle/Feedback/VDLFeedbackChatVM.h"
#include "Vardelle/Feedback/VDLFeedbackPaletteRoot.h"

namespace {

// A link dropped on the palette that is not https is fetched only when the
// user says so.
bool confirm_plain_http(const QUrl& url) {
    plat::Alert alert;
    alert.setMessageText(KLPLocalizedString(QStringLiteral("Download over an unencrypted connection?")));
    // The %1 is filled in after the lookup, so the text looked up is the same for every link.
    // RemoveUserInfo keeps a user name or password in the link off the screen.
    alert.setInformativeText(
        KLPLocalizedString(
            QStringLiteral("The dropped link %1 is not secure: others on the network can see or change "
                           "what is downloaded."))
            .arg(url.toDisplayString(QUrl::RemoveUserInfo)));
    alert.addButtonWithTitle(KLPLocalizedString(QStringLiteral("Download")));
    alert.addButtonWithTitle(KLPLocalizedString(QStringLiteral("Cancel")));
    // Buttons count in the order added, so FirstButton is Download; any other response refuses the
    // link.
    return alert.runModal() == plat::ModalResponse::FirstButton;
}

// Empty until shared() fills it, which lets exists() look without making a window.
std::shared_ptr<VDLFeedbackChatWindow>& instance() {
    static std::shared_ptr<VDLFeedbackChatWindow> made;
    return made;
}

} // namespace

VDLFeedbackChatWindow& VDLFeedbackChatWindow::shared() {
    PLAT_ASSERT_MAIN_THREAD("the feedback window is made and shown on the main thread");
    // Main thread only, so the first caller makes it and every later one,
    // however it came, finds it.
    std::shared_ptr<VDLFeedbackChatWindow>& made = instance();
    if (!made) {
        made.reset(new VDLFeedbackChatWindow());
        // Set here and not in the constructor, because no shared_ptr owns the object until reset()
        // has taken it.
        made->m_window->setDelegate(made);
    }
    return *made;
}

bool VDLFeedbackChatWindow::exists() {
    return instance() != nullptr;
}

VDLFeedbackChatWindow::VDLFeedbackChatWindow() {
    m_window = std::make_shared<plat::Window>(plat::Rect{0, 0, Width, Height}, plat::WindowStyleStandard);
    m_window->setTitle(Title);
    m_window->setShowsMainMenu(false);
    m_window->setMinSize({MinWidth, MinHeight});
    m_palette = VDLFeedbackPaletteRoot::make();
    // The model refuses plain-http links while it has no such callback, so they can be fetched
    // only once this window has been made.
    VDLFeedbackChatVM::shared().setConfirmPlainHttp(confirm_plain_http);
    m_palette->setAutoresizingMask(plat::ViewWidthSizable | plat::ViewHeightSizable);
    m_window->setContentView(m_palette);
    m_window->center();
    // A frame kept by an earlier run replaces the centred one.
    m_restoring = true;
    const QString saved = plat::UserDefaults::standard().string(FrameKey);
    // With nothing stored, as on a first run, the centred frame stays.
    if (!saved.isEmpty())
        (void)m_window->setFrameFromString(saved);
    m_restoring = false;
}

void VDLFeedbackChatWindow::show_feedback() {
    PLAT_ASSERT_MAIN_THREAD("the feedback window is made and shown on the main thread");
    plat::Application::shared().activateIgnoringOtherApps(true);
    m_window->makeKeyAndOrderFront();
}

void VDLFeedbackChatWindow::answer_show_action(plat::Responder& responder) {
    // Calls shared() only when the action arrives, so registering the action does not make the
    // window.
    responder.add_action(ShowAction, [](plat::UserInterfaceItem*) { shared().show_feedback(); });
}

void VDLFeedbackChatWindow::windowDidResize(plat::Window&) {
    save_frame();
}

void VDLFeedbackChatWindow::windowDidMove(plat::Window&) {
    save_frame();
}

void VDLFeedbackChatWindow::save_frame() {
    if (m_restoring || !m_window)
        return;
    (void)plat::UserDefaults::standard().set(FrameKey, m_window->stringWithSavedFrame());
}

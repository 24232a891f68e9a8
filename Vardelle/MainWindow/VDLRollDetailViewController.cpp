#include "Vardelle/MainWindow/VDLRollDetailViewController.h"

#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Documents/DocumentController.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Editor/KLPMainViewController.h"
#include "Vardelle/MainWindow/QVRDetailDetachedViewController.h"
#include "Vardelle/MainWindow/QVRDetailViewController.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/ViewKit/ViewPinning.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr auto kRoll = "roll";
constexpr double kFrameSeconds = 1.0 / 60.0;

double now_seconds() {
    return std::chrono::duration<double>(plat::Clock::current().monotonic()).count();
}

double ease_in_out(double t) {
    return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
}

// Holds back or lets go the web pages of the blocks in a pane's editor.
void hold_pages(const std::shared_ptr<QVRDetailViewController>& pane, bool held) {
    const auto editor = pane ? pane->main_view_controller() : nullptr;
    const auto text_view = editor ? editor->main_ns_text_view() : nullptr;
    if (auto* blocks = dynamic_cast<KLPTextViewProtocol*>(text_view.get()))
        KLPWebViewTextAttachment::set_pages_held(*blocks, held);
}

} // namespace

VDLRollDetailViewController::VDLRollDetailViewController() = default;

VDLRollDetailViewController::~VDLRollDetailViewController() {
    plat::MainQueue::shared().cancel_previous_perform_requests(this);
}

void VDLRollDetailViewController::post_load_interface() {
    QVRViewController::post_load_interface();
    if (const std::shared_ptr<VDLState> state = VDLState::shared())
        state->multi_delegate.add(std::static_pointer_cast<VDLRollDetailViewController>(shared_from_this()));
}

void VDLRollDetailViewController::set_top_inset(double inset) {
    m_top_inset = inset;
    if (m_current)
        m_current->set_editor_top_inset(inset);
}

std::shared_ptr<QVRDetailPaneProtocol> VDLRollDetailViewController::current_detail_pane() const {
    return m_current;
}

void VDLRollDetailViewController::selection_changed(const std::shared_ptr<VDLLabel>&,
                                                    const QList<std::shared_ptr<VDLNote>>& notes,
                                                    bool notes_changed, change_event_type) {
    if (!notes_changed)
        return;
    if (notes.size() == 1) {
        const std::weak_ptr<VDLRollDetailViewController> weak =
            std::static_pointer_cast<VDLRollDetailViewController>(shared_from_this());
        const std::shared_ptr<VDLNote> note = notes.front();
        plat::MainQueue::shared().async([weak, note] {
            if (const auto self = weak.lock())
                self->show_note(note);
        });
        return;
    }
    close_current_pane();
}

void VDLRollDetailViewController::close_current_pane() {
    hide_open_failure();
    if (m_current && m_current->current_document()) {
        m_current->close_current_document();
        remove_pane(m_current);
    }
}

void VDLRollDetailViewController::pane_lost_note(const std::shared_ptr<QVRDetailViewController>& pane,
                                                 const std::shared_ptr<VDLNote>& note) {
    if (!pane)
        return;
    if (m_roll.incoming == pane) {
        plat::MainQueue::shared().cancel_previous_perform_requests(this, kRoll);
        m_roll.incoming = nullptr;
        for (const auto& leaving : std::vector(m_leaving)) {
            leaving->close_current_document();
            remove_pane(leaving);
        }
    }
    remove_pane(pane);
    if (m_current == pane)
        m_current = nullptr;
    // The deleted record stays selected no longer: commands on the selected
    // notes must not reach it.
    const std::shared_ptr<VDLState> state = VDLState::shared();
    if (!state || !note)
        return;
    QList<std::shared_ptr<VDLNote>> remaining = state->my_selected_notes();
    if (remaining.removeIf(
            [&](const auto& selected) { return selected && selected->zguid() == note->zguid(); }))
        state->set_selected_notes(remaining, change_event_type::programmatically);
}

void VDLRollDetailViewController::remove_pane(const std::shared_ptr<QVRDetailViewController>& pane) {
    if (!pane)
        return;
    if (pane->isViewLoaded())
        pane->view()->removeFromSuperview();
    pane->removeFromParentViewController();
    std::erase(m_leaving, pane);
    // Out of the window, its blocks draw no more.
    hold_pages(pane, false);
}

std::shared_ptr<QVRDetailViewController> VDLRollDetailViewController::make_detail_controller() {
    auto pane = std::make_shared<QVRDetailViewController>();
    pane->roll_dekegatex = std::static_pointer_cast<VDLRollDetailViewController>(shared_from_this());
    pane->set_editor_top_inset(m_top_inset);
    addChildViewController(pane);
    pane->view()->setFrame(view()->bounds());
    // Sized by autoresizing rather than constraints: the roll moves the
    // pane's frame, which a layout pass must not put back mid-roll.
    pane->view()->setAutoresizingMask(plat::ViewWidthSizable | plat::ViewHeightSizable);
    view()->addSubview(pane->view());
    return pane;
}

void VDLRollDetailViewController::show_note(const std::shared_ptr<VDLNote>& note) {
    if (!note)
        return;
    const QString zguid = note->zguid();
    if (!m_failure_zguid.isEmpty() && m_failure_zguid == zguid) {
        QVRLogger::app_log().verbose(QStringLiteral("detail: note already shown as not opened"));
        return;
    }
    if (m_current && m_current->isViewLoaded() && m_current->view()->superview() == view().get() &&
        m_current->current_document() && m_current->current_note_zguid() == zguid) {
        QVRLogger::app_log().verbose(QStringLiteral("detail: note already shown, no second editor"));
        return;
    }
    // A note open in a window of its own is shown here too, in a document of
    // its own: each editor saves under its editor id and the other reloads
    // from the file (note_monitor_did_update). What the window has not saved
    // yet is written first, so this pane reads every edit. A pane still
    // rolling out with this note is closed (saving) for the same reason.
    for (const auto& window_pane : VDLDetachedDocument::open_panes())
        if (window_pane->current_note_zguid() == zguid && window_pane->current_document() &&
            window_pane->current_document()->isDocumentEdited())
            window_pane->queue_note_update(false);
    for (const auto& leaving : std::vector(m_leaving))
        if (leaving->current_note_zguid() == zguid) {
            leaving->close_current_document();
            remove_pane(leaving);
        }
    if (m_current && m_current->current_note_zguid() == zguid && m_current->current_document()) {
        m_current->close_current_document();
        remove_pane(m_current);
    }

    const auto list = m_note_controller.lock();
    const int direction = list ? list->last_note_selection_direction() : 2;
    const std::shared_ptr<QVRDetailViewController> old_pane =
        m_current && m_current->current_document() ? m_current : nullptr;

    const std::shared_ptr<QVRDetailViewController> pane = make_detail_controller();
    pane->monitor_note(note);
    pane->register_remote_apply();
    plat::Error error;
    std::shared_ptr<KLPDocument> document = pane->open_note_document(*note, &error);
    if (!document) {
        pane->close_current_document();
        remove_pane(pane);
        show_open_failure(note, error);
        return;
    }
    hide_open_failure();
    pane->setCurrent_document(document);
    pane->apply_note_color(true);
    pane->embed_document(document);
    m_current = pane;

    if (note->is_new()) {
        if (old_pane) {
            old_pane->close_current_document();
            remove_pane(old_pane);
        }
        pane->prepare_opened_note();
        return;
    }
    animate_transition(old_pane, pane, direction);
}

void VDLRollDetailViewController::show_open_failure(const std::shared_ptr<VDLNote>& note,
                                                    const plat::Error& error) {
    const QString text = QVRDetailViewController::note_open_failed(*note, error);
    // The pane says it once; no alert on top (a script that selects the
    // note again and again must not stack them).
    if (m_roll.incoming)
        finish_roll(m_roll.id, false);
    if (m_current) {
        m_current->close_current_document();
        remove_pane(m_current);
        m_current.reset();
    }
    hide_open_failure();
    m_failure_zguid = note->zguid();
    m_failure_notice = plat::TextField::labelWithString(text);
    m_failure_notice->setLineBreakMode(plat::LineBreakMode::WordWrapping);
    m_failure_notice->setSelectable(true);
    m_failure_notice->setPreferredMaxLayoutWidth(std::max(100.0, view()->bounds().size.width - 48));
    view()->addSubview(m_failure_notice);
    pin_left(*m_failure_notice, 24);
    pin_right(*m_failure_notice, 24);
    pin_top(*m_failure_notice, m_top_inset + 24);
}

void VDLRollDetailViewController::hide_open_failure() {
    m_failure_zguid.clear();
    if (const auto notice = std::exchange(m_failure_notice, nullptr))
        notice->removeFromSuperview();
}

void VDLRollDetailViewController::animate_transition(const std::shared_ptr<QVRDetailViewController>& old_pane,
                                                     const std::shared_ptr<QVRDetailViewController>& new_pane,
                                                     int direction) {
    // A roll still under way ends now: its pane is in place, its old ones
    // gone, and it leaves with its pages still held.
    if (m_roll.incoming)
        finish_roll(m_roll.id, false);
    m_roll.id += 1;
    m_roll.incoming = new_pane;
    // The first web page loads the web engine, which holds the main thread
    // for up to seconds: started during the roll, it left the panes half
    // way on screen all that time. The pages start once the roll is over.
    hold_pages(new_pane, true);
    m_roll.direction = direction;
    m_roll.started = now_seconds();
    if (old_pane)
        m_leaving.push_back(old_pane);
    roll_step(m_roll.id);
}

void VDLRollDetailViewController::roll_step(std::uint64_t roll) {
    if (roll != m_roll.id || !m_roll.incoming)
        return;
    const double t = std::clamp((now_seconds() - m_roll.started) / roll_seconds, 0.0, 1.0);
    const double h = view()->bounds().size.height;
    // Both panes move by one pane height in the same sense: towards +y when
    // the selection moved up (direction 1), towards -y otherwise.
    const double sense = m_roll.direction == 1 ? 1.0 : -1.0;
    const double moved = ease_in_out(t);
    for (const auto& leaving : m_leaving) {
        leaving->view()->setFrameOrigin({0, sense * h * moved});
        leaving->view()->setAlphaValue(1 - t);
    }
    m_roll.incoming->view()->setFrameOrigin({0, -sense * h * (1 - moved)});
    m_roll.incoming->view()->setAlphaValue(t);
    if (t >= 1.0) {
        finish_roll(roll);
        return;
    }
    const std::weak_ptr<VDLRollDetailViewController> weak =
        std::static_pointer_cast<VDLRollDetailViewController>(shared_from_this());
    plat::MainQueue::shared().perform_after(
        this, kRoll,
        std::chrono::duration_cast<plat::Clock::Duration>(std::chrono::duration<double>(kFrameSeconds)),
        [weak, roll] {
            if (const auto self = weak.lock())
                self->roll_step(roll);
        });
}

void VDLRollDetailViewController::finish_roll(std::uint64_t roll, bool start_pages) {
    if (roll != m_roll.id || !m_roll.incoming)
        return;
    plat::MainQueue::shared().cancel_previous_perform_requests(this, kRoll);
    const std::shared_ptr<QVRDetailViewController> incoming = std::exchange(m_roll.incoming, nullptr);
    for (const auto& leaving : std::vector(m_leaving)) {
        leaving->close_current_document();
        remove_pane(leaving);
    }
    incoming->view()->setFrameOrigin({0, 0});
    incoming->view()->setAlphaValue(1);
    incoming->prepare_opened_note();
    if (!start_pages)
        return;
    // The pane in place is on screen before its pages start.
    if (plat::Window* window = view()->window())
        window->displayIfNeeded();
    hold_pages(incoming, false);
}

#pragma once

#include "Platform/Foundation/Range.h"
#include "Vardelle/MainWindow/QVRMainPanes.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/ViewKit/QVRViewController.h"

#include <QString>

#include <memory>
#include <vector>

namespace plat {
struct Error;
class TextField;
} // namespace plat
class QVRDetailViewController;
class VDLNote;

// The caret of the note edited last, put back when that note opens again.
struct VDLSelectionPersistance {
    QString zguid;
    plat::Range range{0, 0};
};

// The editor column of the main window. It follows the selection state:
// with exactly one note selected it opens that note in a new editor pane and
// rolls it in while the previous pane rolls out; with none or several it
// closes the pane.
//
// A note shown in a window of its own opens here as well, in a second
// document: the window's pending edits are saved first, and afterwards each
// editor's saves reach the other through the note record (see
// QVRDetailViewController::note_monitor_did_update). A pane still rolling
// out with the same note is closed (saving) before the new pane reads the
// file. A note that cannot be opened shows why in place of an editor: the
// previous note goes (its pending edits saved), so that no note's text shows
// under another's selection.
//
// Main thread only.
class VDLRollDetailViewController : public QVRViewController,
                                    public VDLStateProtocol,
                                    public VDLRollDetailPaneProtocol {
public:
    static constexpr double roll_seconds = 0.25;

    VDLRollDetailViewController();
    ~VDLRollDetailViewController() override;
    QString class_name() const override { return QStringLiteral("VDLRollDetailViewController"); }

    VDLSelectionPersistance my_persistance;
    double top_inset() const { return m_top_inset; }
    const std::shared_ptr<QVRDetailViewController>& my_current_detail_controller() const { return m_current; }

    void post_load_interface() override;

    // VDLRollDetailPaneProtocol
    QVRViewController& pane_controller() override { return *this; }
    void set_note_controller(std::weak_ptr<QVRNoteListPaneProtocol> list) override {
        m_note_controller = std::move(list);
    }
    void set_top_inset(double inset) override;
    std::shared_ptr<QVRDetailPaneProtocol> current_detail_pane() const override;

    // VDLStateProtocol
    void selection_changed(const std::shared_ptr<VDLLabel>& label,
                           const QList<std::shared_ptr<VDLNote>>& notes, bool notes_changed,
                           change_event_type event_type) override;

    std::shared_ptr<QVRDetailViewController> make_detail_controller();
    void show_note(const std::shared_ptr<VDLNote>& note);
    // 1: the selection moved up; 0 or 2: down, or a first selection.
    void animate_transition(const std::shared_ptr<QVRDetailViewController>& old_pane,
                            const std::shared_ptr<QVRDetailViewController>& new_pane, int direction);
    // Closes the shown pane at once (none or several notes selected).
    void close_current_pane();
    // A pane whose note was deleted for good has let go of it: it leaves the
    // column at once (a roll bringing it in ends), and the note leaves the
    // selection. The list selects the next note where it listed this one.
    void pane_lost_note(const std::shared_ptr<QVRDetailViewController>& pane,
                        const std::shared_ptr<VDLNote>& note);
    bool animating() const { return !m_leaving.empty(); }
    // What is shown in place of an editor while the selected note can't be
    // opened; null otherwise.
    const std::shared_ptr<plat::TextField>& open_failure_notice() const { return m_failure_notice; }

private:
    void show_open_failure(const std::shared_ptr<VDLNote>& note, const plat::Error& error);
    void hide_open_failure();
    void remove_pane(const std::shared_ptr<QVRDetailViewController>& pane);
    void roll_step(std::uint64_t roll);
    // Puts the pane rolling in in place and closes those rolling out; with
    // `start_pages`, the blocks of the pane in place start their web pages,
    // held back during the roll.
    void finish_roll(std::uint64_t roll, bool start_pages = true);

    std::weak_ptr<QVRNoteListPaneProtocol> m_note_controller;
    std::shared_ptr<QVRDetailViewController> m_current;
    double m_top_inset = 0;

    // The roll under way: the pane rolling in, those rolling out.
    struct Roll {
        std::uint64_t id = 0;
        std::shared_ptr<QVRDetailViewController> incoming;
        int direction = 2;
        double started = 0;
    };
    Roll m_roll;
    std::vector<std::shared_ptr<QVRDetailViewController>> m_leaving;
    std::shared_ptr<plat::TextField> m_failure_notice;
    QString m_failure_zguid; // the note the notice is about
};

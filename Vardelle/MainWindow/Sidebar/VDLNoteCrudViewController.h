#pragma once

#include "Platform/UI/TextField.h"
#include "Vardelle/ViewKit/QVRViewController.h"

#include <QList>

#include <memory>

class QVRBaseOperation;
class VDLNote;

namespace plat {
class Button;
}

// Told that the user confirmed deleting notes.
class VDLNoteCrudViewControllerProtocol {
public:
    virtual ~VDLNoteCrudViewControllerProtocol() = default;
    virtual void delete_notes_confirmed(const QList<std::shared_ptr<VDLNote>>& notes) = 0;
};

// The sheet that asks whether to delete notes for good: the question, OK
// (Return) and Cancel (Escape). OK closes the sheet, then tells the
// delegate; Cancel closes it and nothing changes. Main thread only.
class VDLNoteCrudViewController : public QVRViewController {
public:
    VDLNoteCrudViewController();
    QString class_name() const override { return QStringLiteral("VDLNoteCrudViewController"); }

    QList<std::shared_ptr<VDLNote>> notes;
    std::weak_ptr<VDLNoteCrudViewControllerProtocol> note_crud_delegate;

    const std::shared_ptr<plat::TextField>& folder_label() const { return m_folder_label; }
    const std::shared_ptr<plat::Button>& ok_btn() const { return m_ok_btn; }
    const std::shared_ptr<plat::Button>& close_btn() const { return m_close_btn; }

    void viewDidLoad() override;
    // Puts the question for `notes` in the label and sizes the sheet to it.
    void fit_message();
    void done_label(plat::UserInterfaceItem* sender = nullptr);
    void cancel_label(plat::UserInterfaceItem* sender = nullptr);

private:
    void layout_message();
    void layout_buttons();

    std::shared_ptr<plat::TextField> m_folder_label;
    std::shared_ptr<plat::Button> m_ok_btn;
    std::shared_ptr<plat::Button> m_close_btn;
};

// Deleting notes for good, always after the sheet's question: Delete
// Permanently on notes in the Trash and Empty Trash. A confirmed deletion
// marks the notes deleted on the action manager's queue (they leave every
// list and every editor; their folders go with the next purge) and takes
// them out of the search index; a failure is reported.
class VDLNoteCrudActions : public VDLNoteCrudViewControllerProtocol {
public:
    static std::shared_ptr<VDLNoteCrudActions> shared();

    // Presents the sheet for `notes` on `presenter`'s window; null when
    // there is nothing to delete.
    std::shared_ptr<VDLNoteCrudViewController> open_note_sheet(const QList<std::shared_ptr<VDLNote>>& notes,
                                                               plat::ViewController& presenter);
    // The notes in the Trash, for Empty Trash (main-thread context).
    static QList<std::shared_ptr<VDLNote>> trashed_notes();
    void delete_notes_confirmed(const QList<std::shared_ptr<VDLNote>>& notes) override;
};

#pragma once

#include <memory>

class VDLLabel;

// What the note commands need of the main window's selection state. The
// state lives above the store; the application hands it to the action
// manager, which reaches it only through this. Main thread only.
class VDLSelectionStateProtocol {
public:
    virtual ~VDLSelectionStateProtocol() = default;
    // The selected sidebar label, or none.
    virtual std::shared_ptr<VDLLabel> my_selected_label() const = 0;
    // Selects the Notes list, as a change made by the program.
    virtual void select_all_notes_label() = 0;
};

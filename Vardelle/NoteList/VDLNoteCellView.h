#pragma once

#include "Vardelle/ViewKit/TNDRowView.h"

#include <QString>

#include <functional>
#include <memory>

class TNDImageView;
class TNDLabelView;
class TNDMessageTableCellViewButton;
class VDLNote;
class VDLNoteThumbs;

// One row of the note list, 100 points high: colour strip, star, title and
// date, snippet, an optional picture on the right, a separator along the
// bottom and the selection background behind. Main thread.
class VDLNoteCellView : public TNDCellView {
public:
    VDLNoteCellView();
    ~VDLNoteCellView() override;

    std::shared_ptr<TNDLabelView> subject_label;
    std::shared_ptr<TNDLabelView> detail_label;
    std::shared_ptr<TNDLabelView> date_label;
    std::shared_ptr<TNDMessageTableCellViewButton> starred_view;
    std::shared_ptr<TNDView> filino_view;
    std::shared_ptr<TNDView> tag_view;
    std::shared_ptr<TNDView> selection_view;
    std::shared_ptr<TNDImageView> thumb_view;
    const QString right_detal_label_key = QStringLiteral("right_detal_label_key");
    // The note of the last render.
    std::shared_ptr<VDLNote> note;

    // Where missing pictures are asked for; the run's instance by default.
    VDLNoteThumbs* thumbs;
    // What a star click does with the row's note; by default the shared
    // action manager flips its star.
    std::function<void(const std::shared_ptr<VDLNote>&)> star_action;

    void selection_changed(bool is_selected) override;
    void setup_layers() override;
    void render() override;
    void apply_colours(bool is_selected);
    // Flips the star of the row's note, as a click on the star does.
    void act_star();

    // The row's object as a note; null for anything else.
    std::shared_ptr<VDLNote> row_note() const;
};

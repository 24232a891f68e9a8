#pragma once

#include "Platform/UI/View.h"

#include <memory>
#include <vector>

namespace plat {
class ScrollView;
} // namespace plat

class VDLFeedbackChatVM;
class VDLFeedbackMessageRow;

// The scrolling list of the feedback conversation, one row per entry of the
// model's history in order. It scrolls to the last row when first shown and
// whenever the number of entries changes; a change of state alone keeps the
// position.
class VDLFeedbackHistoryView : public plat::View {
public:
    static constexpr double RowSpacing = 4;
    static constexpr double Inset = 2;

    static std::shared_ptr<VDLFeedbackHistoryView> make(std::shared_ptr<VDLFeedbackChatVM> model);
    QString class_name() const override { return QStringLiteral("VDLFeedbackHistoryView"); }

    // Rebuilds the rows from the model.
    void refresh();
    const std::vector<std::shared_ptr<VDLFeedbackMessageRow>>& rows() const { return m_rows; }
    const std::shared_ptr<plat::ScrollView>& scroll_view() const { return m_scroll; }

    void layout() override;

private:
    explicit VDLFeedbackHistoryView(std::shared_ptr<VDLFeedbackChatVM> model);

    std::shared_ptr<VDLFeedbackChatVM> m_model;
    std::shared_ptr<plat::ScrollView> m_scroll;
    std::shared_ptr<plat::View> m_document;
    std::vector<std::shared_ptr<VDLFeedbackMessageRow>> m_rows;
    qsizetype m_shown_count = -1;
    bool m_scroll_to_end = false;
};

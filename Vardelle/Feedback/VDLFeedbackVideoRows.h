#pragma once

#include "Platform/UI/View.h"

#include <QString>
#include <QUuid>

#include <memory>
#include <vector>

namespace plat {
class Button;
class ProgressIndicator;
} // namespace plat

class VDLFeedbackChatVM;

// One row per video the model is compressing: its name, a progress bar and
// a button that cancels the compression.
class VDLFeedbackVideoRows : public plat::View {
public:
    static constexpr double RowHeight = 34;
    static constexpr double RowSpacing = 4;

    struct Row {
        QUuid job;
        QString title; // "Compressing <name>…"
        std::shared_ptr<plat::View> view;
        std::shared_ptr<plat::ProgressIndicator> bar;
        std::shared_ptr<plat::Button> cancel;
    };

    static std::shared_ptr<VDLFeedbackVideoRows> make(std::shared_ptr<VDLFeedbackChatVM> model);
    QString class_name() const override { return QStringLiteral("VDLFeedbackVideoRows"); }

    void refresh();
    const std::vector<Row>& rows() const { return m_rows; }
    double height_for_width(double width) const;
    void layout() override;

private:
    explicit VDLFeedbackVideoRows(std::shared_ptr<VDLFeedbackChatVM> model);

    std::shared_ptr<VDLFeedbackChatVM> m_model;
    std::vector<Row> m_rows;
};

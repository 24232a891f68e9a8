/*
 * Shows the model's video jobs as a stack of rows, each with a painted title, a progress bar and a
 * cancel button. refresh() discards all rows and builds new ones from the model's current jobs,
 * then requests layout and drawing. layout() positions the rows from the top, and
 * height_for_width() reports the same stack's height, so it is right only after refresh().
 */
#include "Vardelle/Feedback/VDLFeedbackVideoRows.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Text/Font.h"
#include "Platform/UI/BezierPath.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/ProgressIndicator.h"
#include "Vardelle/Feedback/VDLFeedbackChatVM.h"
#include "Vardelle/Feedback/VDLFeedbackSymbols.h"

#include <algorithm>

namespace {

constexpr double kCancelSide = 14;

// The background, the film symbol and the title of one row; the bar and the
// button are its subviews.
class VideoRowView : public plat::View {
public:
    explicit VideoRowView(QString title) : m_title(std::move(title)) {}
    QString class_name() const override { return QStringLiteral("VideoRowView"); }
    void drawRect(plat::GraphicsContext& context, const plat::Rect&) override {
        const plat::Rect b = bounds();
        const plat::Color accent = plat::Color::system(plat::SystemColor::Accent);
        context.setFillColor(accent.with_alpha(0.1));
        context.fillPath(plat::BezierPath::roundedRect(b, 6, 6));
        // The 12-point symbol is centred vertically: in a row 34 high it spans 11 to 23.
        VDLFeedbackSymbols::draw(context, QStringLiteral("film"), {b.x() + 6, b.mid_y() - 6, 12, 12}, accent);
        // The title starts at 24 and gives up 12 points plus the button's side on the right. In a
        // row 300 wide it is 300 - 24 - 12 - 14 = 250 wide and ends at 274, 6 points before the
        // button at 280. Truncating in the middle keeps the end of a long title visible.
        context.drawString(m_title,
                           {b.x() + 24, b.y() + 4, std::max(0.0, b.width() - 24 - 12 - kCancelSide), 14},
                           plat::Font::system(10), plat::Color::system(plat::SystemColor::Label),
                           plat::TextAlignment::Left, plat::LineBreakMode::TruncatingMiddle);
    }

private:
    QString m_title;
};

} // namespace

std::shared_ptr<VDLFeedbackVideoRows> VDLFeedbackVideoRows::make(std::shared_ptr<VDLFeedbackChatVM> model) {
    return std::shared_ptr<VDLFeedbackVideoRows>(new VDLFeedbackVideoRows(std::move(model)));
}

VDLFeedbackVideoRows::VDLFeedbackVideoRows(std::shared_ptr<VDLFeedbackChatVM> model)
    : m_model(std::move(model)) {}

void VDLFeedbackVideoRows::refresh() {
    // The old views must leave the view tree before m_rows is cleared; dropping the pointers alone
    // would leave them among the subviews beneath the new rows.
    for (const Row& row : m_rows)
        row.view->removeFromSuperview();
    m_rows.clear();
    // A button that outlives its row does not keep the model alive, and a click after the model is
    // gone does nothing.
    const std::weak_ptr<VDLFeedbackChatVM> weak = m_model;
    for (const VDLVideoJob& job : m_model->videoJobs()) {
        Row row;
        row.job = job.id;
        row.title = KLPLocalizedString(QStringLiteral("Compressing %1…")).arg(job.name);
        row.view = std::make_shared<VideoRowView>(row.title);
        row.bar = std::make_shared<plat::ProgressIndicator>();
        row.bar->setStyle(plat::ProgressIndicator::Style::Bar);
        row.bar->setIndeterminate(false);
        row.bar->setMinValue(0);
        row.bar->setMaxValue(1);
        // Progress is held to the bar's own range of 0 to 1.
        row.bar->setDoubleValue(std::clamp(job.progress, 0.0, 1.0));
        row.cancel = plat::Button::buttonWithImage(
            VDLFeedbackSymbols::image(QStringLiteral("xmark"), 11,
                                      plat::Color::system(plat::SystemColor::SecondaryLabel)),
            QStringLiteral("cancel_video:"));
        row.cancel->setBordered(false);
        row.cancel->setToolTip(KLPLocalizedString(QStringLiteral("Cancel video")));
        row.cancel->setRefusesFirstResponder(true);
        // The job is captured by copy because the loop's reference ends with this pass. What
        // cancelVideo() gets is therefore the job as it was at the last refresh, including its old
        // progress.
        row.cancel->add_action(QStringLiteral("cancel_video:"), [weak, job](plat::UserInterfaceItem*) {
            if (const auto model = weak.lock())
                model->cancelVideo(job);
        });
        row.cancel->setTarget(row.cancel);
        row.view->addSubview(row.bar);
        row.view->addSubview(row.cancel);
        addSubview(row.view);
        m_rows.push_back(std::move(row));
    }
    setNeedsLayout(true);
    setNeedsDisplay(true);
}

double VDLFeedbackVideoRows::height_for_width(double) const {
    // Spacing lies only between rows: three rows need 3 * 34 + 2 * 4 = 110. The empty case is
    // separate because size() - 1 is unsigned and would wrap to a huge number.
    return m_rows.empty() ? 0 : m_rows.size() * RowHeight + (m_rows.size() - 1) * RowSpacing;
}

void VDLFeedbackVideoRows::layout() {
    const plat::Rect b = bounds();
    double y = b.y();
    for (const Row& row : m_rows) {
        row.view->setFrame({b.x(), y, b.width(), RowHeight});
        const double text_width = std::max(0.0, b.width() - 24 - 12 - kCancelSide);
        // The bar and button are subviews of the row, so their frames are relative to the row, not
        // to this view. The bar has the title's left edge and width and fills 20 to 28 of the
        // row's 34 points.
        row.bar->setFrame({24, 20, text_width, 8});
        // (34 - 14) / 2 puts the button 10 points from the row's top, with 6 points left free on
        // its right.
        row.cancel->setFrame(
            {b.width() - 6 - kCancelSide, (RowHeight - kCancelSide) / 2, kCancelSide, kCancelSide});
        y += RowHeight + RowSpacing;
    }
    plat::View::layout();
}

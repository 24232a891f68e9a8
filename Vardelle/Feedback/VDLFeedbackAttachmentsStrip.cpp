/*
 * Shows the pending attachments as a scrolling row of thumbnails with a counter behind them.
 * make() builds the scroll view and the row; refresh() rebuilds the thumbnails from the model and
 * asks for layout; layout() places them and works out the counter's rectangle, which StripRow
 * reads back when it draws. A click goes to the model by index, so refresh() must follow each
 * change of the pending list to keep thumbnails and indexes matched.
 */
#include "Vardelle/Feedback/VDLFeedbackAttachmentsStrip.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Text/Font.h"
#include "Platform/UI/BezierPath.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/ScrollView.h"
#include "Vardelle/Feedback/VDLFeedbackChatVM.h"
#include "Vardelle/Feedback/VDLFeedbackSymbols.h"
#include "Vardelle/Feedback/VDLVideoPlanner.h"

#include <algorithm>
#include <cmath>

namespace {

// layout() measures with the same font that StripRow draws with; a different font in one of them
// would make the text miss its rectangle.
plat::Font counter_font() {
    return plat::Font::system(10);
}

// The counter after the thumbnails, inside the strip's row.
class StripRow : public plat::View {
public:
    explicit StripRow(const VDLFeedbackAttachmentsStrip& strip) : m_strip(strip) {}
    QString class_name() const override { return QStringLiteral("StripRow"); }
    void drawRect(plat::GraphicsContext& context, const plat::Rect&) override {
        context.drawString(m_strip.counter_text(), m_strip.counter_rect(), counter_font(),
                           plat::Color::system(m_strip.counter_at_limit()
                                                   ? plat::SystemColor::SystemOrange
                                                   : plat::SystemColor::SecondaryLabel));
    }

private:
    // A plain reference: the strip owns the row, and the row must not be drawn after the strip is
    // gone.
    const VDLFeedbackAttachmentsStrip& m_strip;
};

} // namespace

// MARK: - Thumbnail

VDLFeedbackAttachmentsStrip::Thumbnail::Thumbnail(std::weak_ptr<VDLFeedbackChatVM> model,
                                                  const VDLFeedbackAttachment& attachment, qsizetype index)
    : plat::View({0, 0, Cell, Cell}), m_model(std::move(model)), m_index(index),
      m_preview(attachment.preview) {
    // A video shows as one even when marked as an archive; an archive shows
    // its symbol even with a preview.
    if (attachment.isVideo)
        m_kind = Kind::Video;
    else if (attachment.isArchive)
        m_kind = Kind::Archive;
    else if (attachment.preview)
        m_kind = Kind::Picture;
    else
        m_kind = Kind::Document;
    if (attachment.isVideo)
        m_duration = VDLVideoPlanner::durationText(attachment.duration.value_or(0));
    setToolTip(tooltip(attachment));
}

// Removal waits for the release in mouseUp(), so a press does nothing.
void VDLFeedbackAttachmentsStrip::Thumbnail::mouseDown(const plat::Event&) {}

void VDLFeedbackAttachmentsStrip::Thumbnail::mouseUp(const plat::Event&) {
    // The thumbnail is the remove control.
    if (const auto model = m_model.lock())
        model->removeAttachment(m_index);
}

void VDLFeedbackAttachmentsStrip::Thumbnail::drawRect(plat::GraphicsContext& context, const plat::Rect&) {
    const plat::Rect b = bounds();
    // The clip to rounded corners lasts until restoreGState() at the end, so each case must leave
    // the switch with break and not with return.
    context.saveGState();
    context.clipToPath(plat::BezierPath::roundedRect(b, 4, 4));
    const plat::Rect inset{b.x() + 6, b.y() + 6, b.width() - 12, b.height() - 12};
    switch (m_kind) {
    case Kind::Video: {
        if (m_preview) {
            context.drawImage(*m_preview, b);
        } else {
            context.setFillColor(plat::Color::system(plat::SystemColor::SecondaryLabel).with_alpha(0.25));
            context.fillRect(b);
        }
        VDLFeedbackSymbols::draw(context, QStringLiteral("play"), {b.mid_x() - 7, b.mid_y() - 9, 14, 14},
                                 plat::Color::white(1, 0.9));
        const plat::Font badge_font = plat::Font::system(8, plat::FontWeight::Semibold);
        const plat::Size text = plat::string_size(m_duration, badge_font);
        // The plate is three points wider than the text on either side and ends one point short of
        // the cell. For text of 20 by 10 in a 36-point cell at origin 0, x is 18 - 10 - 3 = 5, y
        // is 36 - 1 - 10 = 25 and the width is 26.
        const plat::Rect badge{b.mid_x() - text.width / 2 - 3, b.y() + b.height() - 1 - text.height,
                               text.width + 6, text.height};
        context.setFillColor(plat::Color::white(0, 0.55));
        context.fillPath(plat::BezierPath::roundedRect(badge, 2, 2));
        context.drawString(m_duration, {badge.x() + 3, badge.y(), text.width + 1, text.height}, badge_font,
                           plat::Color::white(1));
        break;
    }
    case Kind::Archive:
        VDLFeedbackSymbols::draw(context, QStringLiteral("zipper"), inset,
                                 plat::Color::system(plat::SystemColor::Accent));
        break;
    case Kind::Picture:
        // The constructor picks Picture only when there is a preview, so the optional holds a
        // value here.
        context.drawImage(*m_preview, b);
        break;
    case Kind::Document:
        VDLFeedbackSymbols::draw(context, QStringLiteral("doc"), inset,
                                 plat::Color::system(plat::SystemColor::Label));
        break;
    }
    context.restoreGState();
}

// MARK: - Strip

std::shared_ptr<VDLFeedbackAttachmentsStrip>
VDLFeedbackAttachmentsStrip::make(std::shared_ptr<VDLFeedbackChatVM> model) {
    // The row needs a reference to an existing strip, so the views are made after the constructor
    // has run. There are no thumbnails until the first refresh().
    std::shared_ptr<VDLFeedbackAttachmentsStrip> strip(new VDLFeedbackAttachmentsStrip(std::move(model)));
    strip->m_scroll = std::make_shared<plat::ScrollView>();
    strip->m_scroll->setHasVerticalScroller(false);
    strip->m_scroll->setHasHorizontalScroller(false);
    strip->m_row = std::make_shared<StripRow>(*strip);
    strip->m_scroll->setDocumentView(strip->m_row);
    strip->addSubview(strip->m_scroll);
    return strip;
}

VDLFeedbackAttachmentsStrip::VDLFeedbackAttachmentsStrip(std::shared_ptr<VDLFeedbackChatVM> model)
    : m_model(std::move(model)) {}

QString VDLFeedbackAttachmentsStrip::counter_text() const {
    return KLPLocalizedString(QStringLiteral("%1/%2"))
        .arg(m_model->pending().size())
        .arg(VDLFeedbackChatVM::MaxPending);
}

bool VDLFeedbackAttachmentsStrip::counter_at_limit() const {
    return m_model->pending().size() >= VDLFeedbackChatVM::MaxPending;
}

QString VDLFeedbackAttachmentsStrip::tooltip(const VDLFeedbackAttachment& attachment) {
    QString text =
        attachment.name + QStringLiteral(" (") + VDLFeedbackChatVM::sizeText(attachment.data.size()) + u')';
    if (attachment.duration)
        text += QStringLiteral(", ") + VDLVideoPlanner::durationText(*attachment.duration);
    if (attachment.note)
        text += QStringLiteral(" — ") + *attachment.note;
    return text;
}

void VDLFeedbackAttachmentsStrip::refresh() {
    // The thumbnails are children of the row as well as entries in the list; clearing the list
    // alone would leave the old views in the row.
    for (const auto& thumbnail : m_thumbnails)
        thumbnail->removeFromSuperview();
    m_thumbnails.clear();
    const QList<VDLFeedbackAttachment>& pending = m_model->pending();
    for (qsizetype i = 0; i < pending.size(); ++i) {
        // An index is fixed at construction. Removing the first attachment shifts the later ones
        // down by one, so the thumbnails are all made anew.
        auto thumbnail = std::make_shared<Thumbnail>(m_model, pending.at(i), i);
        m_row->addSubview(thumbnail);
        m_thumbnails.push_back(thumbnail);
    }
    m_row->setToolTip(KLPLocalizedString(QStringLiteral("Attachments: %1/%2"))
                          .arg(pending.size())
                          .arg(VDLFeedbackChatVM::MaxPending));
    setNeedsLayout(true);
    setNeedsDisplay(true);
    m_row->setNeedsDisplay(true);
}

void VDLFeedbackAttachmentsStrip::layout() {
    const plat::Rect b = bounds();
    m_scroll->setFrame(b);
    double x = 0;
    // In a strip 40 high, y is (40 - 36) / 2 = 2. A cell moves x on by 36 + 4, so after two
    // thumbnails x is 80 and the counter starts at 82.
    const double y = (b.height() - Cell) / 2;
    for (const auto& thumbnail : m_thumbnails) {
        thumbnail->setFrame({x, y, Cell, Cell});
        x += Cell + CellSpacing;
    }
    const plat::Size counter = plat::string_size(counter_text(), counter_font());
    m_counter = {x + 2, (b.height() - counter.height) / 2, std::ceil(counter.width) + 1,
                 std::ceil(counter.height)};
    // This needs m_counter from above: the row is at least as wide as the strip and grows past it
    // when the counter would not fit, which gives the scroll view something to scroll.
    m_row->setFrame({0, 0, std::max(b.width(), m_counter.x() + m_counter.width()), b.height()});
    plat::View::layout();
}

// Empty because the row and the thumbnails paint the content.
void VDLFeedbackAttachmentsStrip::drawRect(plat::GraphicsContext&, const plat::Rect&) {}

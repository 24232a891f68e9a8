/*
 * Shows the model's feedback history as a scrolling column of message rows. refresh rebuilds the
 * rows from the model and asks for a layout; layout then measures and stacks them, and carries out
 * a scroll to the end that refresh requested. The two share m_rows and m_scroll_to_end, and the
 * scroll has to wait because row heights are known only once the width is.
 */
#include "Vardelle/Feedback/VDLFeedbackHistoryView.h"

#include "Platform/UI/ScrollView.h"
#include "Vardelle/Feedback/VDLFeedbackChatVM.h"
#include "Vardelle/Feedback/VDLFeedbackMessageRow.h"

#include <algorithm>

std::shared_ptr<VDLFeedbackHistoryView>
VDLFeedbackHistoryView::make(std::shared_ptr<VDLFeedbackChatVM> model) {
    std::shared_ptr<VDLFeedbackHistoryView> view(new VDLFeedbackHistoryView(std::move(model)));
    view->m_scroll = std::make_shared<plat::ScrollView>();
    view->m_scroll->setHasVerticalScroller(true);
    view->m_scroll->setAutohidesScrollers(false);
    view->m_document = std::make_shared<plat::View>();
    view->m_scroll->setDocumentView(view->m_document);
    view->addSubview(view->m_scroll);
    return view;
}

VDLFeedbackHistoryView::VDLFeedbackHistoryView(std::shared_ptr<VDLFeedbackChatVM> model)
    : m_model(std::move(model)) {}

void VDLFeedbackHistoryView::refresh() {
    for (const auto& row : m_rows)
        row->removeFromSuperview();
    m_rows.clear();
    // The rows' actions hold the model weakly, so a row doesn't keep it alive; a click after the
    // model is gone does nothing.
    const std::weak_ptr<VDLFeedbackChatVM> weak = m_model;
    for (const VDLFeedbackEntry& entry : m_model->history()) {
        // Copied out of the entry because the actions run long after this loop; the model finds
        // the entry again by this value.
        const double ts = entry.ts;
        VDLFeedbackMessageRow::Actions actions{[weak, ts] {
                                                   if (const auto model = weak.lock())
                                                       model->retry(ts);
                                               },
                                               [weak, ts] {
                                                   if (const auto model = weak.lock())
                                                       model->retryTextOnly(ts);
                                               },
                                               [weak, ts] {
                                                   if (const auto model = weak.lock())
                                                       model->backToComposer(ts);
                                               }};
        auto row = VDLFeedbackMessageRow::make(entry, m_model->canRetry(ts), m_model->hasRetryAttachments(ts),
                                               std::move(actions));
        m_document->addSubview(row);
        m_rows.push_back(row);
    }
    // Only a changed number of entries asks for the scroll. When an entry merely changes its
    // state, the reader's position is left alone.
    if (m_model->history().size() != m_shown_count) {
        m_shown_count = m_model->history().size();
        m_scroll_to_end = !m_rows.empty();
    }
    setNeedsLayout(true);
    setNeedsDisplay(true);
}

void VDLFeedbackHistoryView::layout() {
    const plat::Rect b = bounds();
    m_scroll->setFrame(b);
    // Rows span the visible width, less the inset and room for the knob.
    const double width = std::max(0.0, b.width() - 2 * Inset - 6);
    double y = Inset;
    for (const auto& row : m_rows) {
        const double h = row->height_for_width(width);
        row->setFrame({Inset, y, width, h});
        y += h + RowSpacing;
    }
    // The loop leaves a spacing after the last row, which is exchanged for the bottom inset. Rows
    // of 40 and 60 give 100 plus one RowSpacing and two Insets.
    const double content = m_rows.empty() ? 0 : y - RowSpacing + Inset;
    // At least as tall as the visible area, so a short history still fills it.
    m_document->setFrame({0, 0, b.width(), std::max(content, b.height())});
    plat::View::layout();
    if (m_scroll_to_end && !m_rows.empty()) {
        // Cleared first, so later layouts, such as those of a resize, don't pull the reader back
        // to the end.
        m_scroll_to_end = false;
        // The last row's bottom against the bottom edge, without animation.
        m_scroll->contentView().scrollToPoint({0, std::max(0.0, content - b.height())});
        m_scroll->reflectScrolledClipView(m_scroll->contentView());
    }
}

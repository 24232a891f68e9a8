#pragma once

#include "Platform/UI/TextView.h"
#include "Platform/UI/View.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace plat {
class Button;
class ProgressIndicator;
class ScrollView;
} // namespace plat

class VDLComposerTextView;
class VDLFeedbackChatVM;
class VDLFeedbackQueue;

// The bottom of the feedback palette: the text area bound to the model's
// draft (with a placeholder while the draft is empty), and below it Attach,
// Paste, a spinner while reports are still on their way, and Send
// (Ctrl+Return), enabled when there is something to send and no video is
// still being compressed.
class VDLFeedbackComposer : public plat::View, public plat::TextViewDelegate {
public:
    static constexpr double TextHeight = 56;
    static constexpr double RowHeight = 22;
    static constexpr double Gap = 5;
    static constexpr double Height = TextHeight + Gap + RowHeight;
    static inline const QString Placeholder = QStringLiteral("Describe a bug or idea… (Enter to send)");

    static std::shared_ptr<VDLFeedbackComposer> make(std::shared_ptr<VDLFeedbackChatVM> model,
                                                     std::shared_ptr<VDLFeedbackQueue> queue);
    ~VDLFeedbackComposer() override;
    QString class_name() const override { return QStringLiteral("VDLFeedbackComposer"); }

    // Brings the text, the placeholder and the buttons up to the model.
    void refresh();

    const std::shared_ptr<VDLComposerTextView>& text_view() const { return m_text; }
    const std::shared_ptr<plat::View>& placeholder() const { return m_placeholder; }
    const std::shared_ptr<plat::Button>& attach_button() const { return m_attach; }
    const std::shared_ptr<plat::Button>& paste_button() const { return m_paste; }
    const std::shared_ptr<plat::Button>& send_button() const { return m_send; }
    const std::shared_ptr<plat::ProgressIndicator>& spinner() const { return m_spinner; }
    // The spinner's tooltip for `count` reports.
    static QString sending_text(int count);

    void layout() override;
    void textDidChange(plat::TextView& text_view) override;

private:
    VDLFeedbackComposer(std::shared_ptr<VDLFeedbackChatVM> model, std::shared_ptr<VDLFeedbackQueue> queue);
    void build();
    void attach_files();
    void refresh_spinner();

    std::shared_ptr<VDLFeedbackChatVM> m_model;
    std::shared_ptr<VDLFeedbackQueue> m_queue;
    std::shared_ptr<plat::ScrollView> m_scroll;
    std::shared_ptr<VDLComposerTextView> m_text;
    std::shared_ptr<plat::View> m_placeholder;
    std::shared_ptr<plat::Button> m_attach;
    std::shared_ptr<plat::Button> m_paste;
    std::shared_ptr<plat::ProgressIndicator> m_spinner;
    std::shared_ptr<plat::Button> m_send;
    std::uint64_t m_count_observer = 0;
};

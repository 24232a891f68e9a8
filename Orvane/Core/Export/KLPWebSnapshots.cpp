// Web-drawn attachments as pictures, for the exports that carry pictures of
// them (PDF, printing, HTML): each attachment's page is loaded off screen,
// given the attachment's content, and drawn once it has shown it.

#include "Orvane/Core/Attachments/KLPAttachmentWebView.h"
#include "Orvane/Core/Attachments/KLPChartViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"
#include "Orvane/Core/Export/KLPExportHelper.h"
#include "Orvane/Core/Export/KLPTextExportSupport.h"
#include "Orvane/Core/Formatting/KLPMarkdownDummyTextView.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Text/AttributeKeys.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

// The height a page starts at, before it reports its own.
constexpr double kFirstHeight = 90;

// One page's stand-in for its attachment: the page is given the content the
// attachment hands every new page, and what it reports back goes no further
// (an export changes no note).
class SnapshotDelegate : public KLPAttachmentWebViewProtocol {
public:
    SnapshotDelegate(std::shared_ptr<KLPWebViewTextAttachment> attachment,
                     std::function<void(double height)> shown)
        : m_attachment(std::move(attachment)), m_shown(std::move(shown)) {}

    void klp_wk_changed_height(KLPAttachmentWebView&, double) override {}
    // The page reports the content it was handed, with its height: shown.
    void klp_wk_changed_html(KLPAttachmentWebView& web_view, const QString&, bool) override {
        report(web_view.my_last_wk_height());
    }
    void klp_wk_ready(KLPAttachmentWebView& web_view) override {
        m_attachment->klp_wk_ready(web_view);
        // A page without content is shown as it stands: nothing comes back.
        const bool content = dynamic_cast<KLPChartViewTextAttachment*>(m_attachment.get()) ||
                             !m_attachment->klp_attach_html().value_or(QString()).isEmpty();
        if (content)
            return;
        std::weak_ptr<plat::View> alive = web_view.shared();
        web_view.evaluateJavaScript(
            QStringLiteral("klp_height()"),
            [this, alive](const plat::Value& height, const std::optional<plat::Error>&) {
                if (alive.lock())
                    report(height.to_real());
            });
    }
    QString klp_wk_default_html() override { return m_attachment->klp_wk_default_html(); }
    void klp_wk_didReceiveScriptMessage(KLPAttachmentWebView&, const plat::ValueMap&) override {}

private:
    void report(double height) {
        if (auto shown = std::exchange(m_shown, nullptr))
            shown(height);
    }

    std::shared_ptr<KLPWebViewTextAttachment> m_attachment;
    std::function<void(double)> m_shown;
};

// The pass over one copy: one attachment at a time, from the last, so that
// replacing one leaves the places of those before it.
class SnapshotPass : public std::enable_shared_from_this<SnapshotPass> {
public:
    SnapshotPass(plat::MutableAttributedString text, double width, int timeout_ms,
                 std::function<void(plat::MutableAttributedString)> block)
        : m_text(std::move(text)), m_width(std::max(1.0, std::floor(width))), m_timeout_ms(timeout_ms),
          m_block(std::move(block)) {}
    ~SnapshotPass() { plat::MainQueue::shared().cancel_previous_perform_requests(this); }

    // Finds the attachments and keeps the pass alive until its block ran.
    void find(bool include_tables) {
        m_self = shared_from_this();
        for (plat::Index i = 0; i < m_text.length(); ++i) {
            auto web =
                std::dynamic_pointer_cast<KLPWebViewTextAttachment>(klp_export::attachment_at(m_text, i));
            if (web && (include_tables || !std::dynamic_pointer_cast<KLPSimpleTableViewTextAttachment>(web)))
                m_places.push_back(i);
        }
    }

    void next() {
        if (m_places.empty()) {
            const auto keep = std::move(m_self);
            auto block = std::move(m_block);
            if (block)
                block(std::move(m_text));
            return;
        }
        m_place = m_places.back();
        m_places.pop_back();
        m_attachment =
            std::static_pointer_cast<KLPWebViewTextAttachment>(klp_export::attachment_at(m_text, m_place));
        start();
    }

private:
    void start() {
        const quint64 round = ++m_round;
        const std::weak_ptr<SnapshotPass> weak = shared_from_this();
        plat::MainQueue::shared().perform_after(
            this, "timeout", std::chrono::milliseconds(m_timeout_ms), [weak, round] {
                if (const auto pass = weak.lock(); pass && pass->m_round == round)
                    pass->give_up(QStringLiteral("timed out"));
            });
        m_page = m_attachment->klp_attach_webview_class();
        m_page->setFrame({0, 0, m_width, kFirstHeight});
        m_delegate = std::make_shared<SnapshotDelegate>(m_attachment, [weak, round](double height) {
            if (const auto pass = weak.lock(); pass && pass->m_round == round)
                pass->shown(height);
        });
        m_page->setKlp_web_delegatex(m_delegate.get());
        m_page->setLoadFinishedHandler([weak, round](bool ok) {
            if (ok)
                return;
            // Reported while the page is busy: it goes on a later turn.
            plat::MainQueue::shared().async([weak, round] {
                if (const auto pass = weak.lock(); pass && pass->m_round == round)
                    pass->give_up(QStringLiteral("page failed to load"));
            });
        });
        KLPMarkdownDummyTextView light;
        const QString file = KLPWebViewTextAttachment::template_folder() + QLatin1Char('/') +
                             m_attachment->klp_html_file_to_load(light);
        if (!m_page->klp_load_url(file)) {
            const std::weak_ptr<SnapshotPass> later = weak;
            plat::MainQueue::shared().async([later, round] {
                if (const auto pass = later.lock(); pass && pass->m_round == round)
                    pass->give_up(QStringLiteral("cannot load the page"));
            });
        }
    }

    void shown(double height) {
        const quint64 round = m_round;
        m_page->setFrame({0, 0, m_width, std::max(1.0, std::ceil(height))});
        const std::weak_ptr<SnapshotPass> weak = shared_from_this();
        m_page->takeSnapshot(
            [weak, round](const plat::Image& image, const std::optional<plat::Error>& error) {
                const auto pass = weak.lock();
                if (!pass || pass->m_round != round)
                    return;
                // The page answers from inside its own call: the pass goes on
                // on a later turn.
                plat::MainQueue::shared().async([weak, round, image, error] {
                    if (const auto later = weak.lock(); later && later->m_round == round)
                        later->taken(image, error);
                });
            });
    }

    void taken(const plat::Image& image, const std::optional<plat::Error>& error) {
        if (error) {
            KLPLogger::shared().WQMLogError(
                "%s [Line %d] %@ failed snapshot %@",
                {__func__, __LINE__, m_attachment->class_name(), error->description});
            return give_up(error->description);
        }
        if (image.is_null() || (image.size().width <= 0 && image.size().height <= 0)) {
            KLPLogger::shared().WQMLogError("%s [Line %d] %@ failed snapshot image missing or 0 size",
                                            {__func__, __LINE__, m_attachment->class_name()});
            return give_up(QStringLiteral("no picture"));
        }
        plat::AttributeDictionary attributes = m_text.attributesAtIndex(m_place);
        auto picture = std::make_shared<KLPSnapshotWebAttachment>(image, m_attachment);
        attributes.insert(plat::AttributeKey::Attachment,
                          plat::Value(std::shared_ptr<plat::Object>(picture)));
        m_text.setAttributes(attributes, {m_place, 1});
        finish();
    }

    // The page never showed its content: the attachment's text stands in
    // its place, in the attributes of its character.
    void give_up(const QString& why) {
        KLPLogger::shared().WQMLogError("%s [Line %d] %@ shown as text: %@",
                                        {__func__, __LINE__, m_attachment->class_name(), why});
        plat::AttributeDictionary attributes = m_text.attributesAtIndex(m_place);
        attributes.remove(plat::AttributeKey::Attachment);
        m_text.replaceCharactersInRange({m_place, 1},
                                        plat::AttributedString(m_attachment->klp_plain_text(), attributes));
        finish();
    }

    void finish() {
        ++m_round;
        plat::MainQueue::shared().cancel_previous_perform_requests(this);
        if (m_page) {
            m_page->klp_releaseWebView();
            m_page.reset();
        }
        m_delegate.reset();
        m_attachment.reset();
        next();
    }

    plat::MutableAttributedString m_text;
    const double m_width;
    const int m_timeout_ms;
    std::function<void(plat::MutableAttributedString)> m_block;
    std::vector<plat::Index> m_places;
    plat::Index m_place = 0;
    quint64 m_round = 0;
    std::shared_ptr<KLPWebViewTextAttachment> m_attachment;
    std::shared_ptr<KLPAttachmentWebView> m_page;
    std::shared_ptr<SnapshotDelegate> m_delegate;
    std::shared_ptr<SnapshotPass> m_self;
};

} // namespace

namespace {
std::atomic<int> g_snapshot_timeout_ms{15000};
} // namespace

int KLPExportHelper::snapshot_timeout_ms() {
    return g_snapshot_timeout_ms;
}

void KLPExportHelper::set_snapshot_timeout_ms(int milliseconds) {
    g_snapshot_timeout_ms = milliseconds;
}

void KLPExportHelper::util_unroll_attachment_web_view(
    const plat::AttributedString& text, bool include_tables, double width,
    std::function<void(plat::MutableAttributedString)> block, std::optional<int> timeout_ms) {
    auto pass = std::make_shared<SnapshotPass>(plat::MutableAttributedString(text), width,
                                               timeout_ms.value_or(snapshot_timeout_ms()), std::move(block));
    pass->find(include_tables);
    // The block always runs after the call returns, as it does when pages
    // are drawn.
    plat::MainQueue::shared().async([pass] { pass->next(); });
}

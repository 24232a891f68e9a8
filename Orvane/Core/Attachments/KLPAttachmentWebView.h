#pragma once

#include "Platform/Web/WebView.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class KLPAttachmentWebView;
class KLPTextViewProtocol;

// What a web view asks of the attachment it shows.
class KLPAttachmentWebViewProtocol {
public:
    virtual ~KLPAttachmentWebViewProtocol() = default;
    virtual void klp_wk_changed_height(KLPAttachmentWebView& web_view, double height) = 0;
    virtual void klp_wk_changed_html(KLPAttachmentWebView& web_view, const QString& html,
                                     bool avoid_reload) = 0;
    virtual void klp_wk_ready(KLPAttachmentWebView& web_view) = 0;
    virtual QString klp_wk_default_html() = 0;
    // A "msg" body that the page protocol itself does not handle.
    virtual void klp_wk_didReceiveScriptMessage(KLPAttachmentWebView& web_view,
                                                const plat::ValueMap& body) = 0;
    virtual bool klp_wk_canPerformAction(const QString& action) {
        (void)action;
        return true;
    }
    // A menu action sent to the web view (named without colon); false when
    // the attachment has no such action.
    virtual bool klp_wk_perform_action(KLPAttachmentWebView& web_view, const QString& action,
                                       plat::UserInterfaceItem* sender) {
        (void)web_view;
        (void)action;
        (void)sender;
        return false;
    }
};

// The web view of a web-drawn attachment in one text view: it loads the
// attachment's template, hears the page's "log" and "msg" messages and calls
// the page's functions with Base64-encoded JSON arguments.
class KLPAttachmentWebView : public plat::WebView {
public:
    using Completion =
        std::function<void(const plat::Value& result, const std::optional<plat::Error>& error)>;

    // A new web view with the "log" and "msg" handlers registered, sized
    // zero until its attachment places it.
    KLPAttachmentWebView();
    ~KLPAttachmentWebView() override;
    QString class_name() const override { return QStringLiteral("KLPAttachmentWebView"); }

    // Clears doc_ready and loads the template file, which may read its own
    // folder and nothing else. False when the file is missing.
    bool klp_load_url(const QString& file);
    // Stops loading, lets go of the page and of the attachment.
    void klp_releaseWebView();
    // The script message names every such view registers.
    static QStringList klp_message_names();

    // Calls the page function `function`: with no argument when the
    // parameter is null or an empty string, otherwise with the Base64 of its
    // JSON text. The completion gets the function's value or its error.
    void klp_evaluateJavaScriptEncoded(const QString& function, const plat::Value& parameter,
                                       Completion completion);
    // The script that call evaluates ("f();" or "f('<Base64>');").
    static QString klp_encoded_script(const QString& function, const plat::Value& parameter);

    // Handles one script message of the page (public for the page bridge).
    void klp_did_receive_script_message(const QString& name, const plat::Value& body);

    double my_last_wk_height() const { return m_my_last_wk_height; }
    bool doc_ready() const { return m_doc_ready; }
    KLPAttachmentWebViewProtocol* klp_web_delegatex() const { return m_delegate; }
    void setKlp_web_delegatex(KLPAttachmentWebViewProtocol* delegate) { m_delegate = delegate; }
    KLPTextViewProtocol* klp_web_text_view() const { return m_text_view; }
    void setKlp_web_text_view(KLPTextViewProtocol* text_view) { m_text_view = text_view; }

    // The page reports content it was handed as if it had been edited: the
    // attachment counts each hand-over here and takes one back for each of
    // the page's reports, so that only the user's own edits count as
    // changes of the note. A page reports hand-overs in order, and a second
    // one may be handed over before the first is reported.
    void klp_expect_content_echo() { ++m_content_echoes; }
    // For a hand-over the page failed to take: no report will come.
    void klp_forget_content_echo() {
        if (m_content_echoes > 0)
            --m_content_echoes;
    }
    bool klp_take_content_echo() {
        if (m_content_echoes == 0)
            return false;
        --m_content_echoes;
        return true;
    }

    bool respondsToAction(const QString& action) const override;
    bool performAction(const QString& action, plat::UserInterfaceItem* sender) override;

private:
    double m_my_last_wk_height = 0;
    bool m_doc_ready = false;
    int m_content_echoes = 0;
    // Cleared when the attachment lets the view go (klp_releaseWebView).
    KLPAttachmentWebViewProtocol* m_delegate = nullptr;
    KLPTextViewProtocol* m_text_view = nullptr;
};

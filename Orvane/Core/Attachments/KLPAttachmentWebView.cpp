/*
 * Links an attachment to the web page that draws it. Messages from the page arrive under two
 * names: "log" goes to the logger, "msg" becomes a height, HTML, ready or raw-body call on the
 * delegate. Calls into the page go the other way, as script text with one encoded argument. Menu
 * actions are offered to the delegate before the platform web view. The delegate may be null at
 * any time, and releasing the view clears it, so each use tests it first.
 */
#include "Orvane/Core/Attachments/KLPAttachmentWebView.h"

#include "Orvane/Core/Utils/KLPConst.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Foundation/Json.h"
#include "Platform/UI/UserInterfaceItem.h"

#include <QFileInfo>

namespace {

const QString kLog = QStringLiteral("log");
const QString kMsg = QStringLiteral("msg");

} // namespace

KLPAttachmentWebView::KLPAttachmentWebView() {
    addScriptMessageHandler(kLog);
    addScriptMessageHandler(kMsg);
    // The handler holds a plain pointer to this view, so klp_releaseWebView has to remove it
    // before the view goes.
    setScriptMessageHandler(
        [this](const QString& name, const plat::Value& body) { klp_did_receive_script_message(name, body); });
}

KLPAttachmentWebView::~KLPAttachmentWebView() {
    klp_releaseWebView();
}

bool KLPAttachmentWebView::klp_load_url(const QString& file) {
    // Cleared before loading starts, so that it stays false until the new page sends its own
    // "doc_ready".
    m_doc_ready = false;
    return loadFileURL(file, QFileInfo(file).absolutePath());
}

QStringList KLPAttachmentWebView::klp_message_names() {
    return {kLog, kMsg};
}

void KLPAttachmentWebView::klp_releaseWebView() {
    // The delegate goes first, so a "msg" arriving during the remaining steps stops at the null
    // test. The destructor runs all of this again after an explicit release, so each step must
    // bear a second call.
    m_delegate = nullptr;
    setScriptMessageHandler(nullptr);
    setLoadFinishedHandler(nullptr);
    removeAllScriptMessageHandlers();
    releasePage();
}

QString KLPAttachmentWebView::klp_encoded_script(const QString& function, const plat::Value& parameter) {
    const bool none = parameter.is_null() || (parameter.is_string() && parameter.to_string().isEmpty());
    if (none)
        return function + QStringLiteral("();");
    plat::Result<QByteArray> json = plat::json_data(parameter);
    // A parameter that cannot be written as JSON is logged and the page function still runs,
    // without an argument.
    if (!json) {
        KLPLogger::shared().WQMLogError("%s [Line %d] %@ %@",
                                        {__func__, __LINE__, function, json.error().description});
        return function + QStringLiteral("();");
    }
    // Base64 text needs no quoting inside the single quotes.
    return function + QStringLiteral("('") + QString::fromLatin1(json.value().toBase64()) +
           QStringLiteral("');");
}

void KLPAttachmentWebView::klp_evaluateJavaScriptEncoded(const QString& function,
                                                         const plat::Value& parameter,
                                                         Completion completion) {
    evaluateJavaScript(klp_encoded_script(function, parameter), std::move(completion));
}

void KLPAttachmentWebView::klp_did_receive_script_message(const QString& name, const plat::Value& value) {
    const plat::ValueMap body = value.to_dictionary();
    if (name == kLog) {
        if (body.contains(QStringLiteral("err")))
            KLPLogger::shared().WQMLogError("WK Err:%@", {body.value(QStringLiteral("err")).to_string()});
        else if (KLPConst::shared().environment() == 0)
            KLPLogger::shared().WQMLogVerbose("WK Log:%@", {body.value(QStringLiteral("log")).to_string()});
        return;
    }
    if (name != kMsg || !m_delegate)
        return;
    // The delegate may let this view go while it handles the message.
    const auto keep = shared();
    if (body.contains(QStringLiteral("edited"))) {
        const plat::ValueMap edited = body.value(QStringLiteral("edited")).to_dictionary();
        const auto height = double(edited.value(QStringLiteral("height")).to_integer());
        // Only a changed height is passed on: 120 followed by 120 makes one call. The new height
        // is stored before the call, so the same report arriving during it is not passed on again.
        if (height != m_my_last_wk_height) {
            m_my_last_wk_height = height;
            m_delegate->klp_wk_changed_height(*this, height);
        }
        // The height call may have cleared the delegate, hence the second test. The HTML is passed
        // on even when the height stayed the same.
        if (m_delegate)
            m_delegate->klp_wk_changed_html(*this, edited.value(QStringLiteral("html")).to_string(),
                                            edited.value(QStringLiteral("avoid_reload")).to_bool());
    } else if (body.contains(QStringLiteral("doc_ready"))) {
        // Set before the call, so that the delegate already sees doc_ready() as true.
        m_doc_ready = true;
        m_delegate->klp_wk_ready(*this);
    } else {
        m_delegate->klp_wk_didReceiveScriptMessage(*this, body);
    }
}

bool KLPAttachmentWebView::respondsToAction(const QString& action) const {
    // The delegate can only refuse here; when it agrees, the platform view still decides.
    if (m_delegate && !m_delegate->klp_wk_canPerformAction(action))
        return false;
    return plat::WebView::respondsToAction(action);
}

bool KLPAttachmentWebView::performAction(const QString& action, plat::UserInterfaceItem* sender) {
    if (m_delegate && m_delegate->klp_wk_perform_action(*this, plat::normalized_action(action), sender))
        return true;
    return plat::WebView::performAction(action, sender);
}

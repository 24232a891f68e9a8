/*
 * Shows an attachment's HTML in one web page per text view. Filling a view adds a text box in text
 * mode, nothing while pages are held, and otherwise a page from the template folder; a page that
 * fails to load gives way to a text box. klp_wk_ready hands the stored HTML to a page, and
 * klp_wk_changed_html stores what a page sends back and passes it to the pages in other text
 * views. Heights from pages and boxes go into the record, where the layout reads them. Pages must
 * be released before the base class drops the records that lead to them.
 */
#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"

#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Utils/KLPConst.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/Font.h"
#include "Platform/UI/BezierPath.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/LayoutManager.h"
#include "Platform/UI/TextContainer.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/View.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

const plat::ClassRegistration<KLPWebViewTextAttachment> kWeb(QStringLiteral("KLPWebViewTextAttachment"));
const plat::ClassRegistration<KLPCodeBlockViewTextAttachment>
    kCodeBlock(QStringLiteral("KLPCodeBlockViewTextAttachment"));

// Guards the template folder and both sets of ids below.
std::mutex g_folder_mutex;
QString g_template_folder;
// The ids of the text views in text mode, and of those whose pages are held.
QSet<QString> g_text_mode_views;
QSet<QString> g_held_page_views;

constexpr double kBoxPadding = 8;

// Puts the id of `text_view` into `ids` or takes it out; whether that
// changed `ids`. A text view without an id is never marked.
bool mark_text_view(QSet<QString>& ids, KLPTextViewProtocol& text_view, bool on) {
    const QString id = text_view.klp_guid();
    if (id.isEmpty())
        return false;
    std::lock_guard lock(g_folder_mutex);
    if (!on)
        return ids.remove(id);
    // The set's growth tells whether the id was new: marking the same text view twice answers
    // true, then false.
    const auto size = ids.size();
    ids.insert(id);
    return ids.size() != size;
}

bool text_view_marked(const QSet<QString>& ids, KLPTextViewProtocol& text_view) {
    const QString id = text_view.klp_guid();
    std::lock_guard lock(g_folder_mutex);
    return !id.isEmpty() && ids.contains(id);
}

// The web view inside an attachment's view, if any.
std::shared_ptr<KLPAttachmentWebView> webview_in(KLPViewTextAttachmentView* view) {
    // The cast of a null view is null, so a record without a view can be passed on as it is. Only
    // direct subviews are searched.
    auto* host = dynamic_cast<plat::View*>(view);
    if (!host)
        return nullptr;
    for (const auto& subview : host->subviews())
        if (auto web = std::dynamic_pointer_cast<KLPAttachmentWebView>(subview))
            return web;
    return nullptr;
}

// On the main thread the work runs directly, since a sync to the thread one is on would wait
// forever. Either way it is done on return, so callers may capture locals by reference.
void on_main_thread(const std::function<void()>& work) {
    if (plat::MainQueue::is_main_thread())
        work();
    else
        plat::MainQueue::shared().sync(work);
}

// The text box inside an attachment's view, if any.
std::shared_ptr<KLPAttachmentTextBox> text_box_in(KLPViewTextAttachmentView* view) {
    auto* host = dynamic_cast<plat::View*>(view);
    if (!host)
        return nullptr;
    for (const auto& subview : host->subviews())
        if (auto box = std::dynamic_pointer_cast<KLPAttachmentTextBox>(subview))
            return box;
    return nullptr;
}

// Writing and reading share this key; attachments already saved under it lose their HTML on
// reading if it changes.
const QString kHtmlKey = QStringLiteral("content_html");

plat::Font box_font() {
    return plat::Font::named(QStringLiteral("Monospace"), 13).value_or(plat::Font::system(13));
}

} // namespace

// MARK: KLPAttachmentTextBox

double KLPAttachmentTextBox::height_for_width(double width) const {
    // Empty text is measured as one space, and the result is never less than one line plus
    // padding. A width of 316 wraps the text at 300, and a text height of 40.2 then gives 57, if a
    // line is no taller than that; a width of 10 would give −6 and is measured at 1 instead.
    const plat::Font font = box_font();
    const QString shown = m_text.isEmpty() ? QStringLiteral(" ") : m_text;
    const double text_height = plat::string_size(shown, font, std::max(1.0, width - 2 * kBoxPadding)).height;
    return std::ceil(std::max(text_height, font.default_line_height()) + 2 * kBoxPadding);
}

void KLPAttachmentTextBox::drawRect(plat::GraphicsContext& context, const plat::Rect&) {
    const plat::Rect b = bounds();
    // The half-point inset keeps the one-point stroke inside the bounds: for a width of 100 its
    // centre runs from 0.5 to 99.5, and its edges reach 0 and 100.
    const auto box =
        plat::BezierPath::roundedRect({b.x() + 0.5, b.y() + 0.5, b.width() - 1, b.height() - 1}, 4, 4);
    context.setFillColor(plat::Color::white(0.5, 0.08));
    context.fillPath(box);
    context.setLineWidth(1);
    context.setStrokeColor(plat::Color::white(0.5, 0.6));
    context.strokePath(box);
    // Font and padding must stay the same as in height_for_width, or the text no longer fits the
    // height reserved for it.
    context.drawString(
        m_text,
        {b.x() + kBoxPadding, b.y() + kBoxPadding, b.width() - 2 * kBoxPadding, b.height() - 2 * kBoxPadding},
        box_font(), plat::Color::white(0.45), plat::TextAlignment::Left, plat::LineBreakMode::WordWrapping);
}

// MARK: KLPWebViewTextAttachment

KLPWebViewTextAttachment::KLPWebViewTextAttachment() {
    KLPWebViewTextAttachment::klp_fill_content();
}

KLPWebViewTextAttachment::~KLPWebViewTextAttachment() {
    // Pages are released here because the base destructor runs only its own removal, which takes
    // out the views around them but knows nothing of pages.
    release_webviews(nullptr);
}

void KLPWebViewTextAttachment::set_template_folder(const QString& folder) {
    std::lock_guard lock(g_folder_mutex);
    g_template_folder = folder;
}

QString KLPWebViewTextAttachment::template_folder() {
    {
        // The lock ends with this block, so html_path() is asked without it.
        std::lock_guard lock(g_folder_mutex);
        if (!g_template_folder.isEmpty())
            return g_template_folder;
    }
    return KLPConst::shared().html_path();
}

void KLPWebViewTextAttachment::warm_pages(std::function<void()> started) {
    // Read once, so that both page paths and the folder passed with them agree even if the folder
    // is changed meanwhile.
    const QString folder = template_folder();
    // The kinds notes hold most: a code block's and a table's (light) page.
    plat::warm_web_engine(
        {folder + QStringLiteral("/ace.html"), folder + QStringLiteral("/simple_table.html")}, folder,
        KLPAttachmentWebView::klp_message_names(), std::move(started));
}

void KLPWebViewTextAttachment::set_text_mode(KLPTextViewProtocol& text_view, bool on) {
    mark_text_view(g_text_mode_views, text_view, on);
}

bool KLPWebViewTextAttachment::text_mode(KLPTextViewProtocol& text_view) {
    return text_view_marked(g_text_mode_views, text_view);
}

// Only a real change from held to not held asks for a redraw; releasing a text view that was not
// held does nothing.
void KLPWebViewTextAttachment::set_pages_held(KLPTextViewProtocol& text_view, bool held) {
    // The blocks drawn while held make their pages on the next drawing.
    if (mark_text_view(g_held_page_views, text_view, held) && !held)
        if (auto* view = dynamic_cast<plat::View*>(&text_view))
            view->setNeedsDisplay(true);
}

bool KLPWebViewTextAttachment::pages_held(KLPTextViewProtocol& text_view) {
    return text_view_marked(g_held_page_views, text_view);
}

QString KLPWebViewTextAttachment::klp_plain_text() const {
    // The stored HTML as it is, tags included; an attachment without any gives an empty string.
    return m_my_html.value_or(QString());
}

// Works in a fixed order: line breaks and cell borders are taken from the tags, then the tags go,
// then the entities are decoded and the white space is tidied. A table row with the cells a and b
// comes out as "a | b".
QString KLPWebViewTextAttachment::klp_text_of_html(const QString& html) {
    using Re = QRegularExpression;
    QString text = html;
    text.replace(Re(QStringLiteral("<br\\s*/?>|</(tr|p|div|li|h\\d)\\s*>"), Re::CaseInsensitiveOption),
                 QStringLiteral("\n"));
    // The lookahead wants another cell to follow, so the last cell of a row gets no separator. It
    // leaves the next opening tag in place for the removal below.
    text.replace(Re(QStringLiteral("</t[dh]\\s*>\\s*(?=<t[dh][\\s>])"), Re::CaseInsensitiveOption),
                 QStringLiteral(" | "));
    // Has to come before the decoding: a less-than sign written as text would otherwise look like
    // the start of a tag and take the words up to the next greater-than sign with it.
    text.remove(Re(QStringLiteral("<[^>]*>")));
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    // The ampersand comes last so that nothing is decoded twice: an escaped ampersand followed by
    // "lt;" stays those characters and does not become a less-than sign.
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    // Markup's own line ends and indentation between rows are not text.
    text.replace(Re(QStringLiteral("[ \\t]*\\n\\s*")), QStringLiteral("\n"));
    return text.trimmed();
}

std::shared_ptr<KLPAttachmentTextBox>
KLPWebViewTextAttachment::klp_attach_text_box(KLPTextViewProtocol& text_view) {
    // Asks for the record alone, so looking for a box never makes a view.
    const auto record = klp_attachment_record(text_view);
    return record ? text_box_in(record->attachment_view.get()) : nullptr;
}

void KLPWebViewTextAttachment::show_text_box(KLPViewTextAttachmentView& view) {
    auto* host = dynamic_cast<plat::View*>(&view);
    // A view that already has a box keeps it, so repeated calls add no second one.
    if (!host || text_box_in(&view))
        return;
    auto box = std::make_shared<KLPAttachmentTextBox>(klp_plain_text());
    box->setFrame(host->bounds());
    box->setAutoresizingMask(plat::ViewWidthSizable | plat::ViewHeightSizable);
    host->addSubview(box);
}

void KLPWebViewTextAttachment::page_failed(KLPAttachmentWebView& web_view) {
    KLPTextViewProtocol* text_view = web_view.klp_web_text_view();
    // Text view and record are looked up before the release, so the steps after it ask nothing of
    // the released page.
    const auto record = text_view ? klp_attachment_record(*text_view) : nullptr;
    KLPLogger::shared().WQMLogError("%s [Line %d] %@ page failed to load, shown as text",
                                    {__func__, __LINE__, class_name()});
    // Holds the page until the end of this method, as leaving the superview may drop its last
    // other owner.
    const auto keep = web_view.shared();
    web_view.klp_releaseWebView();
    web_view.removeFromSuperview();
    if (!record || !record->attachment_view)
        return;
    show_text_box(*record->attachment_view);
    // Called directly because the frame has not changed, and klp_draw_attachment would skip the
    // layout. It sizes the box and gives the line the box's height.
    klp_layout_view(*record->attachment_view, *text_view);
}

void KLPWebViewTextAttachment::set_line_height(KLPTextViewProtocol& text_view, double height) {
    const auto record = klp_attachment_record(text_view);
    // Ends the circle of height and layout: a new height leads to a new frame and another
    // klp_layout_view, which comes back with the same height for the same width and stops here.
    if (!record || record->web_altezza == height)
        return;
    // Stored before the layout is invalidated, because attachmentBoundsForTextContainer reads the
    // height from the record. That method also keeps charIndex current, which names the one
    // character to lay out again.
    record->web_altezza = height;
    // The line of the attachment takes the new height.
    if (const auto container = text_view.klp_textContainer())
        if (const auto layout = container->layoutManager())
            layout->invalidateLayoutForCharacterRange({record->charIndex, 1});
}

QString KLPWebViewTextAttachment::klp_html_file_to_load(KLPTextViewProtocol&) const {
    return QStringLiteral("web.html");
}

std::shared_ptr<KLPAttachmentWebView> KLPWebViewTextAttachment::klp_attach_webview_class() const {
    return std::make_shared<KLPAttachmentWebView>();
}

std::shared_ptr<KLPAttachmentWebView>
KLPWebViewTextAttachment::klp_attach_webview(KLPTextViewProtocol& text_view) {
    // As with the text box, the lookup makes neither a view nor a page.
    const auto record = klp_attachment_record(text_view);
    return record ? webview_in(record->attachment_view.get()) : nullptr;
}

std::shared_ptr<KLPViewTextAttachmentObject>
KLPWebViewTextAttachment::klp_attachment_object_webview(KLPAttachmentWebView& web_view) {
    KLPTextViewProtocol* text_view = web_view.klp_web_text_view();
    return text_view ? klp_attachment_record(*text_view) : nullptr;
}

void KLPWebViewTextAttachment::klp_populate_view(KLPViewTextAttachmentView& view,
                                                 KLPTextViewProtocol& text_view) {
    on_main_thread([&] {
        auto* host = dynamic_cast<plat::View*>(&view);
        if (!host)
            return;
        // Text mode is tested first, so a text view that is both in text mode and held gets its
        // box at once.
        if (text_mode(text_view)) {
            show_text_box(view);
            return;
        }
        // klp_view sets populated before it calls this method, so clearing it here is what makes
        // the next klp_view call try again.
        if (pages_held(text_view)) {
            // Not filled yet: the first drawing after the hold fills it.
            if (const auto record = klp_attachment_record(text_view))
                record->populated = false;
            return;
        }
        auto web_view = klp_attach_webview_class();
        // Text view, delegate and load handler are all set before the load starts, since
        // page_failed finds the record through the text view and the handler recognises its page
        // by the delegate.
        web_view->setKlp_web_text_view(&text_view);
        web_view->setFrame(host->bounds());
        host->addSubview(web_view);
        web_view->setKlp_web_delegatex(this);
        web_view->setDrawsBackground(!text_view.klp_dark_mode());
        // A failed load is reported while the page is busy: the text box
        // takes its place on a later turn, when the page is still this
        // attachment's.
        const std::weak_ptr<plat::View> alive = web_view;
        web_view->setLoadFinishedHandler([this, alive](bool ok) {
            if (ok)
                return;
            plat::MainQueue::shared().async([this, alive] {
                // Until the test below passes, the attachment's pointer is only compared and not
                // followed, so a page that is gone or has another delegate ends the matter here.
                const auto page = std::static_pointer_cast<KLPAttachmentWebView>(alive.lock());
                if (page && page->klp_web_delegatex() == this)
                    page_failed(*page);
            });
        });
        const QString file = template_folder() + QLatin1Char('/') + klp_html_file_to_load(text_view);
        // A load refused at once is handled at once, with no wait for a later turn. The record
        // already holds the view, because klp_view makes it before filling it, so page_failed has
        // a place for the box.
        if (!web_view->klp_load_url(file)) {
            KLPLogger::shared().WQMLogError("%s [Line %d] cannot load %@", {__func__, __LINE__, file});
            page_failed(*web_view);
        }
    });
}

plat::Rect KLPWebViewTextAttachment::klp_view_frame(plat::Rect glyph,
                                                    const KLPViewTextAttachmentObject&) const {
    // Leaves about a point free on the left and right: {10.5, 20.7, 300, 90} becomes {11, 20, 298,
    // 90}.
    return {std::floor(glyph.x() + 1), std::floor(glyph.y()), std::floor(glyph.width() - 2),
            std::floor(glyph.height())};
}

void KLPWebViewTextAttachment::klp_layout_view(KLPViewTextAttachmentView& view,
                                               KLPTextViewProtocol& text_view) {
    auto* host = dynamic_cast<plat::View*>(&view);
    if (const auto web_view = webview_in(&view); host && web_view)
        web_view->setFrame(host->bounds());
    if (const auto record = klp_attachment_record(text_view))
        record->web_rect = view.frame();
    // A box not yet placed has no width to wrap its text in.
    if (const auto box = text_box_in(&view); host && box && host->bounds().width() > 2 * kBoxPadding) {
        box->setFrame(host->bounds());
        set_line_height(text_view, box->height_for_width(host->bounds().width()));
    }
}

plat::Rect KLPWebViewTextAttachment::attachmentBoundsForTextContainer(
    const plat::TextContainer* textContainer, plat::Rect, plat::Point, plat::Index characterIndex) {
    // A new record's height, 90, serves when there is no container, no fitting text view or no id.
    // The same value stands in a record until a page or box reports its own.
    double height = KLPViewTextAttachmentObject().web_altezza;
    if (textContainer)
        if (auto* text_view = dynamic_cast<KLPTextViewProtocol*>(textContainer->textView()))
            if (const auto record = klp_attachment_record(*text_view)) {
                // Layout goes through the record only, so measuring an attachment out of sight
                // loads no page.
                record->charIndex = characterIndex;
                height = record->web_altezza;
            }
    return {0, 0, textContainer ? textContainer->size().width : 0, height};
}

void KLPWebViewTextAttachment::klp_wk_change_html(const QString& html, KLPAttachmentWebView& web_view) {
    klp_wk_change_html_dict({{QStringLiteral("html"), html}, {QStringLiteral("avoid_reload"), 0}}, web_view);
}

void KLPWebViewTextAttachment::klp_wk_change_html_dict(const plat::ValueMap& dict,
                                                       KLPAttachmentWebView& web_view) {
    // With 0 the page is expected to send the content back, and the web view is told so before the
    // script runs. With 1 the content is another page's edit, and klp_wk_changed_html ignores a
    // message marked that way.
    const bool echoed = dict.value(QStringLiteral("avoid_reload")).to_int() == 0;
    if (echoed)
        web_view.klp_expect_content_echo();
    // The web view holds no reference back: a page released before it
    // answers reports an error, and the attachment is asked nothing then.
    std::weak_ptr<plat::View> alive = web_view.shared();
    web_view.klp_evaluateJavaScriptEncoded(
        QStringLiteral("setCodeHtml"), dict,
        [this, alive, echoed](const plat::Value&, const std::optional<plat::Error>& error) {
            const auto view = std::static_pointer_cast<KLPAttachmentWebView>(alive.lock());
            // A failed script brings no echo. If the expectation stayed, the next real edit would
            // be taken for one and not reported to the text view.
            if (error && view && echoed)
                view->klp_forget_content_echo();
            if (!view || view->klp_web_delegatex() != this)
                return;
            if (error)
                KLPLogger::shared().WQMLogError("%s [Line %d] setCodeHtml: %@",
                                                {__func__, __LINE__, error->description});
            else
                klp_attachment_did_change();
        });
}

void KLPWebViewTextAttachment::klp_wk_changed_height(KLPAttachmentWebView& web_view, double height) {
    // Heights belong to the text view, so the same attachment can be taller in a narrow one than
    // in a wide one.
    if (KLPTextViewProtocol* text_view = web_view.klp_web_text_view())
        set_line_height(*text_view, height);
}

void KLPWebViewTextAttachment::klp_wk_changed_html(KLPAttachmentWebView& web_view, const QString& html,
                                                   bool avoid_reload) {
    // A change handed on from another text view's page: it is ours already.
    if (avoid_reload)
        return;
    // The page giving back what it was handed is no edit of the note.
    const bool echo = web_view.klp_take_content_echo();
    // Compared before the new HTML is stored, since afterwards both would be equal. An attachment
    // that had no HTML counts as edited, unless this is an echo.
    const bool edited = !echo && klp_attach_html() != html;
    klp_attach_set_html(html);
    klp_attachment_did_change();
    // Marked with 1 so that the receiving pages do not start another round. The sender and any
    // page in the same text view are passed over below.
    const plat::ValueMap dict{{QStringLiteral("html"), html}, {QStringLiteral("avoid_reload"), 1}};
    for (const auto& record : klp_attachment_objects()) {
        const auto other = webview_in(record->attachment_view.get());
        if (other && other.get() != &web_view && other->klp_web_text_view() &&
            other->klp_web_text_view() != web_view.klp_web_text_view())
            klp_wk_change_html_dict(dict, *other);
    }
    // The text itself is unchanged, but the note is not: its text view is
    // told so, and the document counts the edit and gets saved.
    if (edited)
        if (KLPTextViewProtocol* text_view = web_view.klp_web_text_view())
            text_view->klp_didChangeText();
}

void KLPWebViewTextAttachment::klp_wk_ready(KLPAttachmentWebView& web_view) {
    // An attachment without HTML takes the default as its stored content first, so there is a
    // value to test and send below. Empty content is not sent, and the text view is not told of an
    // edit.
    if (!klp_attach_html())
        klp_attach_set_html(klp_wk_default_html());
    if (!klp_attach_html()->isEmpty())
        klp_wk_change_html(*klp_attach_html(), web_view);
}

void KLPWebViewTextAttachment::klp_wk_didReceiveScriptMessage(KLPAttachmentWebView&, const plat::ValueMap&) {}

void KLPWebViewTextAttachment::release_webviews(KLPTextViewProtocol* text_view) {
    // Attachments read off the main thread (list pictures, export) have no
    // views: nothing to hand to the main thread, which may be waiting for
    // that very thread.
    if (klp_attachment_objects().isEmpty())
        return;
    on_main_thread([&] {
        for (const auto& record : klp_attachment_objects()) {
            const auto web_view = webview_in(record->attachment_view.get());
            // With a null text view every page is released, otherwise only those belonging to it.
            // The records stay for the base class to remove.
            if (!web_view || (text_view && web_view->klp_web_text_view() != text_view))
                continue;
            web_view->klp_releaseWebView();
            web_view->removeFromSuperview();
        }
    });
}

void KLPWebViewTextAttachment::klp_clean_view(KLPTextViewProtocol* text_view) {
    // Must come first: the base call drops the records, and the pages could not be found through
    // them afterwards.
    release_webviews(text_view);
    KLPViewTextAttachment::klp_clean_view(text_view);
}

void KLPWebViewTextAttachment::klp_invalidate_view(KLPTextViewProtocol* text_view) {
    // The same order as in klp_clean_view, for the same reason.
    release_webviews(text_view);
    KLPViewTextAttachment::klp_invalidate_view(text_view);
}

// Runs on construction and again after decoding, so the image is set however the attachment came
// about.
void KLPWebViewTextAttachment::klp_fill_content() {
    setImage(dummy_image());
}

QString KLPWebViewTextAttachment::klp_wk_default_html() {
    return QString("");
}

void KLPWebViewTextAttachment::encodeWithCoder(plat::Coder& coder) const {
    KLPViewTextAttachment::encodeWithCoder(coder);
    klp_encode_optional_string(coder, kHtmlKey, m_my_html);
}

bool KLPWebViewTextAttachment::initWithCoder(plat::Coder& coder) {
    if (!KLPViewTextAttachment::initWithCoder(coder))
        return false;
    // Reached only when the base part was read; if that fails, the stored HTML is left as it was.
    m_my_html = klp_decode_optional_string(coder, kHtmlKey);
    klp_fill_content();
    return true;
}

#pragma once

#include "Orvane/Core/Attachments/KLPAttachmentWebView.h"
#include "Orvane/Core/Attachments/KLPViewTextAttachment.h"
#include "Platform/UI/View.h"

#include <functional>
#include <optional>

namespace plat {
class Popover;
class PopoverDelegate;
class UserInterfaceItem;
} // namespace plat

// What a web-drawn attachment shows in place of its page: its text (a
// table's cells, the code, the formula's TeX, the chart's data) in a plain
// box, drawn without a web engine.
class KLPAttachmentTextBox : public plat::View {
public:
    explicit KLPAttachmentTextBox(QString text) : m_text(std::move(text)) {}
    QString class_name() const override { return QStringLiteral("KLPAttachmentTextBox"); }
    const QString& text() const { return m_text; }
    // The height that shows the whole text at that width, in points.
    double height_for_width(double width) const;
    void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override;

private:
    QString m_text;
};

// The base of the attachments drawn by a small web page (tables, charts,
// math, code blocks). The content string the page edits outlives the pages
// and is archived as "content_html" once set; the image is the placeholder.
//
// In each text view that shows it, the attachment's view holds one web view
// loading the kind's template from the framework's template folder. The
// page reports "doc_ready" and gets the content ("setCodeHtml"); it reports
// every edit and its height back ("edited"), and the attachment hands an
// edit on to its pages in the other text views. Web views are made only
// when the attachment is first drawn in sight, and all of this runs on the
// main thread.
//
// A text view in text mode gets no pages: each attachment shows its text
// in a KLPAttachmentTextBox instead. A page that fails to load gives way to
// the same box in its text view.
class KLPWebViewTextAttachment : public KLPViewTextAttachment, public KLPAttachmentWebViewProtocol {
public:
    KLPWebViewTextAttachment();
    // Lets every web view go before the views are removed.
    ~KLPWebViewTextAttachment() override;

    // The folder the templates are loaded from; KLPConst's html_path unless
    // set (tests and benches point it at a prepared folder).
    static void set_template_folder(const QString& folder);
    static QString template_folder();
    // Starts the web engine ahead of the first block with a spare page of
    // a code block and of a (light) table, so that the first ones show at
    // once (for an idle moment of a program whose notes hold blocks);
    // `started` runs once those pages loaded (see plat::warm_web_engine).
    static void warm_pages(std::function<void()> started = {});

    // Text mode of a text view (by its id): set before the text view first
    // draws its attachments; later drawings keep what they made.
    static void set_text_mode(KLPTextViewProtocol& text_view, bool on);
    static bool text_mode(KLPTextViewProtocol& text_view);
    // Pages of a text view (by its id) held back: while held, its blocks
    // make no page when drawn, and the first drawing after the hold makes
    // them. The first page loads the web engine, which holds the main
    // thread for a while: a text view sliding into place must not stop
    // half way for it.
    static void set_pages_held(KLPTextViewProtocol& text_view, bool held);
    static bool pages_held(KLPTextViewProtocol& text_view);
    // The attachment's content as plain text, for the text box: the
    // content string here.
    virtual QString klp_plain_text() const;
    // The text box shown in that text view in place of a page, or nullptr.
    std::shared_ptr<KLPAttachmentTextBox> klp_attach_text_box(KLPTextViewProtocol& text_view);

    // The template of the kind for a text view: "web.html" here.
    virtual QString klp_html_file_to_load(KLPTextViewProtocol& text_view) const;
    // A new web view of the kind's class.
    virtual std::shared_ptr<KLPAttachmentWebView> klp_attach_webview_class() const;
    // The web view shown in that text view, or nullptr.
    std::shared_ptr<KLPAttachmentWebView> klp_attach_webview(KLPTextViewProtocol& text_view);
    // The record of the web view's text view, or nullptr.
    std::shared_ptr<KLPViewTextAttachmentObject>
    klp_attachment_object_webview(KLPAttachmentWebView& web_view);

    // Hands content to one page: setCodeHtml with {"html", "avoid_reload": 0}.
    void klp_wk_change_html(const QString& html, KLPAttachmentWebView& web_view);
    // Calls setCodeHtml with the dictionary; success gives a new guid,
    // failure is logged.
    virtual void klp_wk_change_html_dict(const plat::ValueMap& dict, KLPAttachmentWebView& web_view);

    // KLPAttachmentWebViewProtocol
    void klp_wk_changed_height(KLPAttachmentWebView& web_view, double height) override;
    void klp_wk_changed_html(KLPAttachmentWebView& web_view, const QString& html, bool avoid_reload) override;
    void klp_wk_ready(KLPAttachmentWebView& web_view) override;
    void klp_wk_didReceiveScriptMessage(KLPAttachmentWebView& web_view, const plat::ValueMap& body) override;

    // The page is not reloaded on a theme change.
    void klp_updated_theme() override {}
    // Makes the web view, puts it in the view and loads the template; in a
    // text view in text mode, or when the template can't be loaded, puts
    // the text box there instead. Nothing while the text view's pages are
    // held.
    void klp_populate_view(KLPViewTextAttachmentView& view, KLPTextViewProtocol& text_view) override;
    // The glyph rectangle with x + 1 and width − 2, floored.
    plat::Rect klp_view_frame(plat::Rect glyph, const KLPViewTextAttachmentObject& record) const override;
    // The web view or text box takes the view's bounds; the record keeps
    // the frame, and a text box's height becomes the line's.
    void klp_layout_view(KLPViewTextAttachmentView& view, KLPTextViewProtocol& text_view) override;
    // Releases the web view of that text view (every one for nullptr), then
    // the base clean-up.
    void klp_clean_view(KLPTextViewProtocol* text_view) override;
    void klp_invalidate_view(KLPTextViewProtocol* text_view) override;
    // Records the character index; the line is as wide as the container and
    // as high as the page (90 points until it reports a height).
    plat::Rect attachmentBoundsForTextContainer(const plat::TextContainer* textContainer,
                                                plat::Rect proposedLineFragment, plat::Point glyphPosition,
                                                plat::Index characterIndex) override;

    // Sets the placeholder image; on creation and after decoding.
    virtual void klp_fill_content();

    // Nothing until content is first set; a page that reports ready then
    // gets klp_wk_default_html.
    const std::optional<QString>& klp_attach_html() const { return m_my_html; }
    void klp_attach_set_html(const std::optional<QString>& html) { m_my_html = html; }
    // The content a new page starts with: "" here.
    QString klp_wk_default_html() override;

    QString class_name() const override { return QStringLiteral("KLPWebViewTextAttachment"); }
    void encodeWithCoder(plat::Coder& coder) const override;
    bool initWithCoder(plat::Coder& coder) override;

protected:
    // Releases and removes the web views of one text view, or of all.
    void release_webviews(KLPTextViewProtocol* text_view);
    // HTML reduced to its text: line ends for rows, paragraphs and breaks,
    // " | " between cells, entities decoded.
    static QString klp_text_of_html(const QString& html);

private:
    void show_text_box(KLPViewTextAttachmentView& view);
    // The page of that web view failed to load: its text view shows the
    // text box instead.
    void page_failed(KLPAttachmentWebView& web_view);
    // The line of the attachment in that text view takes `height`.
    void set_line_height(KLPTextViewProtocol& text_view, double height);

    std::optional<QString> m_my_html;
};

// A code block; its content is the code as the page reports it, shown by
// the page as plain text.
class KLPCodeBlockViewTextAttachment : public KLPWebViewTextAttachment {
public:
    QString klp_html_file_to_load(KLPTextViewProtocol&) const override { return QStringLiteral("ace.html"); }
    QString class_name() const override { return QStringLiteral("KLPCodeBlockViewTextAttachment"); }
};

// A formula's template for a text view.
QString klp_mathjax_template(bool dark);

// Told when the formula's popover is saved.
class KLPMathjaxPopoverViewControllerProtocol {
public:
    virtual ~KLPMathjaxPopoverViewControllerProtocol() = default;
    virtual void did_change_mathjax_expression(const QString& formula, KLPAttachmentWebView* web_view) = 0;
};

// The web view of a formula's page.
class KLPMathjaxAttachmentWebView : public KLPAttachmentWebView {
public:
    QString class_name() const override { return QStringLiteral("KLPMathjaxAttachmentWebView"); }
};

// A formula in TeX notation: the content string is the formula, which the
// page typesets (offline, and never as markup). The user edits it as plain
// text in a popover opened from the page.
class KLPMathjaxViewTextAttachment : public KLPWebViewTextAttachment,
                                     public KLPMathjaxPopoverViewControllerProtocol {
public:
    // The formula a new formula attachment shows.
    static const QString& default_formula();

    KLPMathjaxViewTextAttachment();
    ~KLPMathjaxViewTextAttachment() override;

    // The base's, then the formula takes the content string.
    void klp_fill_content() override;
    // The default formula, which also becomes the formula last set.
    QString klp_wk_default_html() override;
    // The formula; the default one before any was set.
    QString klp_plain_text() const override { return klp_attach_html().value_or(default_formula()); }
    std::shared_ptr<KLPAttachmentWebView> klp_attach_webview_class() const override;
    // "doc_menu" opens the popover; "doc_press" is ignored.
    void klp_wk_didReceiveScriptMessage(KLPAttachmentWebView& web_view, const plat::ValueMap& body) override;
    // The formula as last set (not archived).
    const QString& mathjax_experssion() const { return m_my_mathjax_experssion; }

    // Opens the editing popover under the formula in the web view's text view.
    void show_mathjax(plat::UserInterfaceItem* sender, KLPAttachmentWebView& web_view);
    // Keeps the formula, hands it to that page (the content follows when the
    // page reports it back) and closes the popover.
    void did_change_mathjax_expression(const QString& formula, KLPAttachmentWebView* web_view) override;
    const std::shared_ptr<plat::Popover>& my_popover_mathjax() const { return m_my_popover_mathjax; }

    QString klp_html_file_to_load(KLPTextViewProtocol& text_view) const override;
    QString class_name() const override { return QStringLiteral("KLPMathjaxViewTextAttachment"); }

private:
    QString m_my_mathjax_experssion;
    std::shared_ptr<plat::Popover> m_my_popover_mathjax;
    std::shared_ptr<plat::PopoverDelegate> m_popover_delegate;
};

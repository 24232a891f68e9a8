#pragma once

#include "Orvane/Core/Attachments/KLPViewTextAttachment.h"

#include <optional>

// The base of the attachments drawn by a small web page (tables, charts,
// math, code blocks). The content string the page edits outlives the pages
// and is archived as "content_html" once set; the image is the placeholder.
class KLPWebViewTextAttachment : public KLPViewTextAttachment {
public:
    KLPWebViewTextAttachment();

    // Sets the placeholder image; on creation and after decoding.
    virtual void klp_fill_content();

    // Nothing until content is first set; a page that reports ready then
    // gets klp_wk_default_html.
    const std::optional<QString>& klp_attach_html() const { return m_my_html; }
    void klp_attach_set_html(const std::optional<QString>& html) { m_my_html = html; }
    // The content a new page starts with: "" here.
    virtual QString klp_wk_default_html();

    QString class_name() const override { return QStringLiteral("KLPWebViewTextAttachment"); }
    void encodeWithCoder(plat::Coder& coder) const override;
    bool initWithCoder(plat::Coder& coder) override;

private:
    std::optional<QString> m_my_html;
};

// A code block; its content is the code as the page reports it.
class KLPCodeBlockViewTextAttachment : public KLPWebViewTextAttachment {
public:
    QString class_name() const override { return QStringLiteral("KLPCodeBlockViewTextAttachment"); }
};

// A table of the earlier format, kept so that notes holding one still open.
class KLPTableViewTextAttachment : public KLPWebViewTextAttachment {
public:
    QString class_name() const override { return QStringLiteral("KLPTableViewTextAttachment"); }
};

// A formula in TeX notation: the content string is the formula.
class KLPMathjaxViewTextAttachment : public KLPWebViewTextAttachment {
public:
    // The formula a new formula attachment shows.
    static const QString& default_formula();

    KLPMathjaxViewTextAttachment();

    // The base's, then the formula takes the content string.
    void klp_fill_content() override;
    // The default formula, which also becomes the formula last set.
    QString klp_wk_default_html() override;
    // The formula as last set (not archived).
    const QString& mathjax_experssion() const { return m_my_mathjax_experssion; }

    QString class_name() const override { return QStringLiteral("KLPMathjaxViewTextAttachment"); }

private:
    QString m_my_mathjax_experssion;
};

#pragma once

#include "Orvane/Core/Attachments/KLPViewTextAttachment.h"

#include <QUrl>

// A card for a web address with the picture the page names as its preview.
// Archived: "content_url" (the address as text) and "content_image" when
// set, and always "content_connected", whether a fetch was started.
class KLPLinkViewTextAttachment : public KLPViewTextAttachment {
public:
    // The fetch state.
    enum Connected : int { NotFetched = 0, Fetching = 1, Done = 2 };

    KLPLinkViewTextAttachment();
    explicit KLPLinkViewTextAttachment(QUrl url);

    void klp_fill_content();

    const QUrl& url() const { return m_url; }
    void setUrl(const QUrl& url) { m_url = url; }
    // The preview picture; a null image until one was fetched.
    const plat::Image& my_image() const { return m_my_image; }
    void setMy_image(plat::Image image) { m_my_image = std::move(image); }
    // A decoded card answers 1 whenever a fetch had been started, so it does
    // not fetch again.
    int connected() const { return m_connected; }
    void setConnected(int state) { m_connected = state; }

    static constexpr double link_height = 120;
    static constexpr double link_width = 310;

    QString class_name() const override { return QStringLiteral("KLPLinkViewTextAttachment"); }
    void encodeWithCoder(plat::Coder& coder) const override;
    bool initWithCoder(plat::Coder& coder) override;

private:
    QUrl m_url;
    plat::Image m_my_image;
    int m_connected = NotFetched;
};

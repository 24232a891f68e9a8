#pragma once

#include "Orvane/Core/Attachments/KLPViewTextAttachment.h"

#include <QUrl>

#include <functional>
#include <optional>

namespace plat {
class ImageView;
class TextField;
struct Error;
} // namespace plat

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

    // Bounds of the fetch: only http and https, the page and its picture
    // each cut off past a size and a time without progress.
    static constexpr qint64 max_page_bytes = 2LL * 1024 * 1024;
    static constexpr qint64 max_image_bytes = 8LL * 1024 * 1024;
    static constexpr double fetch_timeout_seconds = 20;

    // Whether a card shown in a text view may fetch its preview on its own;
    // the application answers false for notes that came from another person,
    // whose cards fetch only when the user asks (klp_fetch_preview). Without
    // a check, cards fetch on their own.
    using AutomaticFetchCheck = std::function<bool(KLPTextViewProtocol& text_view)>;
    static void set_automatic_fetch_check(AutomaticFetchCheck check);

    // The page's title and description, once fetched (not archived).
    QString title() const { return m_title; }
    QString link_description() const { return m_description; }
    // Why the last fetch failed, if it did.
    const std::optional<plat::Error>& url_error() const;

    // 310 × 120, recording the character index for the container's text view.
    plat::Rect attachmentBoundsForTextContainer(const plat::TextContainer* textContainer,
                                                plat::Rect proposedLineFragment, plat::Point glyphPosition,
                                                plat::Index characterIndex) override;
    // The address (or the page's title once known) beside the picture; then
    // fetches when the text view allows it.
    void klp_populate_view(KLPViewTextAttachmentView& view, KLPTextViewProtocol& text_view) override;
    void klp_layout_view(KLPViewTextAttachmentView& view, KLPTextViewProtocol& text_view) override;
    // The base menu and, while nothing was fetched, "Load Preview".
    std::shared_ptr<plat::Menu> klp_menu(const plat::Event& event) override;
    bool klp_perform_action(const QString& action, plat::Window* window) override;

    // Starts the fetch of the page and its picture when there is an http or
    // https address and nothing was fetched yet. The work runs off the main
    // thread; results land on the main queue.
    void find_remote_image();
    // The user asked for the preview: the same.
    void klp_fetch_preview() { find_remote_image(); }

    // The address of the page's preview picture: the first
    // <meta property="og:image" content="…"> (closing "/" and quotes
    // dropped); none when it is missing or not an http(s) address.
    static std::optional<QUrl> parse_html(const QString& html);
    // The page's og:title, else its <title>; its og:description, else its
    // meta description. Entities of the usual five kinds are decoded.
    static QString parse_title(const QString& html);
    static QString parse_description(const QString& html);

    QString class_name() const override { return QStringLiteral("KLPLinkViewTextAttachment"); }
    void encodeWithCoder(plat::Coder& coder) const override;
    bool initWithCoder(plat::Coder& coder) override;

    ~KLPLinkViewTextAttachment() override;

private:
    struct Fetch;
    void apply(const Fetch& fetch);
    void update_views();

    QUrl m_url;
    plat::Image m_my_image;
    int m_connected = NotFetched;
    QString m_title;
    QString m_description;
    std::shared_ptr<std::optional<plat::Error>> m_url_error = std::make_shared<std::optional<plat::Error>>();
    // Alive while the attachment is: results from the network look at it on
    // the main queue before they touch the attachment.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

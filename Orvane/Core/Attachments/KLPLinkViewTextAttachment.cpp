/*
 * Shows a web link as a card with a picture and a label, and fills it from the linked page's
 * metadata. Populating a view builds the subviews and may start the fetch: first the page, then
 * the picture it names. What is found is collected in a shared Fetch off the main thread and
 * applied on the main queue, where the views already populated are updated. The state in
 * m_connected goes from NotFetched to Fetching to Done and lets one attachment fetch only once,
 * however many views show it. The address, picture and a fetched flag are archived.
 */
#include "Orvane/Core/Attachments/KLPLinkViewTextAttachment.h"

#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Net/URLSession.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/TextContainer.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/TextView.h"

#include <QCoreApplication>
#include <QDebug>
#include <QRegularExpression>

#include <mutex>

namespace {

const plat::ClassRegistration<KLPLinkViewTextAttachment>
    kLinkView(QStringLiteral("KLPLinkViewTextAttachment"));

const QString kUrlKey = QStringLiteral("content_url");
const QString kImageKey = QStringLiteral("content_image");
const QString kConnectedKey = QStringLiteral("content_connected");

// Guards g_automatic_fetch_check, which is set and copied under this lock.
std::mutex g_check_mutex;
KLPLinkViewTextAttachment::AutomaticFetchCheck g_automatic_fetch_check;

// The one test for the page address, the picture address and the menu item. A host is required, so
// a file address or a relative one fails, as does a scheme such as ftp.
bool fetchable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// One session per kind of fetch, each with its size cap; made once.
plat::URLSession& session(qint64 max_bytes) {
    // The whole transfer may last three times as long as a single request may wait, so a server
    // that keeps sending slowly is still cut off.
    auto make = [](qint64 cap) {
        plat::URLSessionConfiguration configuration;
        configuration.timeout_interval_for_request = KLPLinkViewTextAttachment::fetch_timeout_seconds;
        configuration.timeout_interval_for_resource = 3 * KLPLinkViewTextAttachment::fetch_timeout_seconds;
        configuration.maximum_response_bytes = cap;
        return plat::URLSession::make(configuration);
    };
    // Static locals are initialised once even when threads race, which matters because the
    // picture's session is asked for inside a completion handler.
    static const auto page = make(KLPLinkViewTextAttachment::max_page_bytes);
    static const auto image = make(KLPLinkViewTextAttachment::max_image_bytes);
    return max_bytes == KLPLinkViewTextAttachment::max_page_bytes ? *page : *image;
}

plat::URLRequest request_for(const QUrl& url) {
    plat::URLRequest request;
    request.url = url;
    request.timeout_interval = KLPLinkViewTextAttachment::fetch_timeout_seconds;
    return request;
}

// Checks in order: the transport error, a missing answer, then the status. Only 200 to 299 passes,
// so a 304 or 404 becomes an error carrying that status as its code.
std::optional<plat::Error> failure_of(const std::optional<QByteArray>& data,
                                      const std::optional<plat::URLResponse>& response,
                                      const std::optional<plat::Error>& error) {
    if (error)
        return error;
    if (!response || !data)
        return plat::Error(QString::fromLatin1(plat::URLErrorDomain), int(plat::URLError::Unknown),
                           QStringLiteral("No answer"));
    if (response->status_code < 200 || response->status_code > 299)
        return plat::Error(QString::fromLatin1(plat::URLErrorDomain), response->status_code,
                           QStringLiteral("The server answered %1").arg(response->status_code));
    return std::nullopt;
}

QString decode_entities(QString text) {
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    // The ampersand must come last: "&amp;lt;" then ends as the text "&lt;", whereas decoding it
    // first would turn it into "<".
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text.simplified();
}

// The content of <meta (property|name)="key" content="…">.
QString meta_content(const QString& html, const QString& attribute, const QString& key) {
    // Matches only double-quoted attributes with the property or name directly before the content;
    // other spellings give an empty string, which callers treat as not found. The key is escaped
    // so that it is matched literally.
    const QRegularExpression expression(QStringLiteral("<meta\\s+%1=\"%2\"\\s+content=\"([^\"]*)\"")
                                            .arg(attribute, QRegularExpression::escape(key)),
                                        QRegularExpression::CaseInsensitiveOption);
    const auto match = expression.match(html);
    return match.hasMatch() ? decode_entities(match.captured(1)) : QString();
}

} // namespace

// What one fetch found; filled off the main thread, applied on it.
struct KLPLinkViewTextAttachment::Fetch {
    // Set when the address is unsupported or the page failed. A failed picture leaves it empty, so
    // the title and description still count as a good result.
    std::optional<plat::Error> error;
    QString title;
    QString description;
    plat::Image image;
};

// Without a check, cards fetch as soon as they are populated; a check can hold that back for each
// text view.
void KLPLinkViewTextAttachment::set_automatic_fetch_check(AutomaticFetchCheck check) {
    std::lock_guard lock(g_check_mutex);
    g_automatic_fetch_check = std::move(check);
}

KLPLinkViewTextAttachment::~KLPLinkViewTextAttachment() = default;

const std::optional<plat::Error>& KLPLinkViewTextAttachment::url_error() const {
    return *m_url_error;
}

// The size is fixed and ignores the proposed line. Layout is also where the character's index is
// noted in the record of the text view being laid out, when it has one.
plat::Rect KLPLinkViewTextAttachment::attachmentBoundsForTextContainer(
    const plat::TextContainer* textContainer, plat::Rect, plat::Point, plat::Index characterIndex) {
    if (textContainer)
        if (auto* text_view = dynamic_cast<KLPTextViewProtocol*>(textContainer->textView()))
            if (const auto record = klp_attachment_record(*text_view))
                record->charIndex = characterIndex;
    return {0, 0, link_width, link_height};
}

namespace {

// Looks at direct subviews only and returns the first of the type, which is how later calls find
// the label and picture again without storing pointers to them.
template <class T> T* subview_of(KLPViewTextAttachmentView& view) {
    if (auto* host = dynamic_cast<plat::View*>(&view))
        for (const auto& subview : host->subviews())
            if (auto* found = dynamic_cast<T*>(subview.get()))
                return found;
    return nullptr;
}

} // namespace

// The subviews are added before the layout call, which finds them by type. The fetch comes last,
// so its result meets a complete card.
void KLPLinkViewTextAttachment::klp_populate_view(KLPViewTextAttachmentView& view,
                                                  KLPTextViewProtocol& text_view) {
    auto* host = dynamic_cast<plat::View*>(&view);
    if (!host)
        return;
    auto field = plat::TextField::labelWithString(m_title.isEmpty() ? m_url.toString() : m_title);
    field->setBordered(false);
    field->setEditable(false);
    field->setSelectable(false);
    host->addSubview(field);
    auto image_view = std::make_shared<plat::ImageView>();
    image_view->setImage(m_my_image);
    host->addSubview(image_view);
    klp_layout_view(view, text_view);
    AutomaticFetchCheck check;
    {
        // Copied under the lock but called outside it: the mutex is not recursive, so a check that
        // replaced itself would otherwise deadlock.
        std::lock_guard lock(g_check_mutex);
        check = g_automatic_fetch_check;
    }
    if (!check || check(text_view))
        find_remote_image();
}

void KLPLinkViewTextAttachment::klp_layout_view(KLPViewTextAttachmentView& view, KLPTextViewProtocol&) {
    auto* host = dynamic_cast<plat::View*>(&view);
    if (!host)
        return;
    // The picture in a square on the left, the text beside it.
    const plat::Rect bounds = host->bounds();
    // In bounds of 300 by 60 the side is 50: the picture covers x from 5 to 55, and the text
    // starts at 65 with a width of 230, leaving 5 at the right. Heights below 10 give 0.
    const double side = std::max(0.0, bounds.height() - 10);
    if (auto* image_view = subview_of<plat::ImageView>(view))
        image_view->setFrame({5, 5, side, side});
    if (auto* field = subview_of<plat::TextField>(view))
        field->setFrame({side + 15, 5, std::max(0.0, bounds.width() - side - 20), side});
}

// The item is offered only while nothing has been fetched, which is the case when the automatic
// fetch was held back, and only for an address that can be fetched.
std::shared_ptr<plat::Menu> KLPLinkViewTextAttachment::klp_menu(const plat::Event& event) {
    auto menu = KLPViewTextAttachment::klp_menu(event);
    if (m_connected == NotFetched && fetchable(m_url))
        menu->addItemWithTitle(QCoreApplication::translate("KLPLinkViewTextAttachment", "Load Preview"),
                               QStringLiteral("load_preview:"), QString());
    return menu;
}

bool KLPLinkViewTextAttachment::klp_perform_action(const QString& action, plat::Window* window) {
    if (action == QLatin1String("load_preview")) {
        klp_fetch_preview();
        return true;
    }
    return KLPViewTextAttachment::klp_perform_action(action, window);
}

// Does nothing for an empty address or once a fetch has been started, so every view that is
// populated may call it.
void KLPLinkViewTextAttachment::find_remote_image() {
    if (m_url.isEmpty() || m_connected != NotFetched)
        return;
    // Set before any request is made, so that a second view populated meanwhile doesn't start
    // another fetch.
    m_connected = Fetching;
    // The handlers hold only a weak pointer, so a pending request doesn't keep the attachment's
    // token alive. It is tested on the main queue just before apply, and a result for a destroyed
    // attachment is dropped.
    std::weak_ptr<int> alive = m_alive;
    auto finish = [this, alive](std::shared_ptr<Fetch> fetch) {
        plat::MainQueue::shared().async([this, alive, fetch] {
            if (alive.lock())
                apply(*fetch);
        });
    };
    // An unsupported address takes the same way through finish, so the state still reaches Done
    // and the error is recorded on the main queue like any other.
    if (!fetchable(m_url)) {
        auto fetch = std::make_shared<Fetch>();
        fetch->error =
            plat::Error(QString::fromLatin1(plat::URLErrorDomain), int(plat::URLError::UnsupportedURL),
                        QStringLiteral("Only http and https addresses are previewed"));
        finish(fetch);
        return;
    }
    const QUrl page = m_url;
    session(max_page_bytes)
        .data_task(request_for(page),
                   [finish](const std::optional<QByteArray>& data,
                            const std::optional<plat::URLResponse>& response,
                            const std::optional<plat::Error>& error) {
                       auto fetch = std::make_shared<Fetch>();
                       // Assigns and tests at once: an empty optional means the page arrived, and
                       // data may be dereferenced below.
                       if ((fetch->error = failure_of(data, response, error))) {
                           qWarning() << "Link preview:" << fetch->error->description;
                           finish(fetch);
                           return;
                       }
                       // Decoded as UTF-8 whatever character set the page declares; invalid bytes
                       // become replacement characters.
                       const QString html = QString::fromUtf8(*data);
                       fetch->title = parse_title(html);
                       fetch->description = parse_description(html);
                       const auto image_url = parse_html(html);
                       if (!image_url) {
                           finish(fetch);
                           return;
                       }
                       // The picture is requested only after the page has been parsed, through the
                       // session with the picture's size cap. The same Fetch is passed on, so
                       // title and picture are applied together.
                       session(max_image_bytes)
                           .data_task(request_for(*image_url),
                                      [finish, fetch](const std::optional<QByteArray>& bytes,
                                                      const std::optional<plat::URLResponse>& answer,
                                                      const std::optional<plat::Error>& failure) {
                                          // A picture that fails is only logged, and one that
                                          // doesn't decode is left out; finish is called in either
                                          // case, or the state would stay at Fetching.
                                          if (const auto failed = failure_of(bytes, answer, failure)) {
                                              qWarning() << "Link preview picture:" << failed->description;
                                          } else if (auto image = plat::Image::from_data(*bytes)) {
                                              fetch->image = std::move(image).value();
                                          }
                                          finish(fetch);
                                      })
                           ->resume();
                   })
        ->resume();
}

// Runs on the main queue. Title and description are replaced even after a failure, when they are
// empty and the label falls back to the address, while an existing picture is kept unless a new
// one came. A failure also ends as Done, so this object doesn't try again.
void KLPLinkViewTextAttachment::apply(const Fetch& fetch) {
    *m_url_error = fetch.error;
    m_title = fetch.title;
    m_description = fetch.description;
    if (!fetch.image.is_null())
        m_my_image = fetch.image;
    m_connected = Done;
    update_views();
}

// Updates the card in each text view that shows it. Records not populated yet are skipped, since
// klp_populate_view will read the current title and picture itself. No new layout is needed, as
// the frames depend on the view's bounds alone.
void KLPLinkViewTextAttachment::update_views() {
    for (const auto& record : klp_attachment_objects()) {
        if (!record->attachment_view || !record->populated)
            continue;
        if (auto* image_view = subview_of<plat::ImageView>(*record->attachment_view))
            image_view->setImage(m_my_image);
        if (auto* field = subview_of<plat::TextField>(*record->attachment_view))
            field->setStringValue(m_title.isEmpty() ? m_url.toString() : m_title);
    }
}

std::optional<QUrl> KLPLinkViewTextAttachment::parse_html(const QString& html) {
    // The capture runs up to the tag's closing bracket, so it still holds the closing quote and
    // perhaps a slash, which the steps below take off.
    static const QRegularExpression expression(QStringLiteral("<meta property=\"og:image\" content=\"(.+?)>"),
                                               QRegularExpression::CaseInsensitiveOption |
                                                   QRegularExpression::DotMatchesEverythingOption);
    const auto match = expression.match(html);
    if (!match.hasMatch())
        return std::nullopt;
    QString address = match.captured(1);
    // The tag's slash goes before the quote does: p.png"/ becomes p.png" and then p.png. An
    // address that itself ends in a slash, as in dir/", is still protected by its quote and keeps
    // it.
    if (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    address.remove(QLatin1Char('"'));
    const QUrl url(address, QUrl::StrictMode);
    // Only an absolute web address: nothing on disk or elsewhere is read.
    if (!fetchable(url) || address.contains(QLatin1Char(' ')))
        return std::nullopt;
    return url;
}

// Prefers the og:title and falls back to the title element when that is missing or empty. The
// title element may span lines; decode_entities joins them with single spaces.
QString KLPLinkViewTextAttachment::parse_title(const QString& html) {
    QString title = meta_content(html, QStringLiteral("property"), QStringLiteral("og:title"));
    if (title.isEmpty()) {
        static const QRegularExpression expression(QStringLiteral("<title[^>]*>(.*?)</title>"),
                                                   QRegularExpression::CaseInsensitiveOption |
                                                       QRegularExpression::DotMatchesEverythingOption);
        const auto match = expression.match(html);
        if (match.hasMatch())
            title = decode_entities(match.captured(1));
    }
    return title;
}

// Empty when the page has neither form of description.
QString KLPLinkViewTextAttachment::parse_description(const QString& html) {
    QString description = meta_content(html, QStringLiteral("property"), QStringLiteral("og:description"));
    if (description.isEmpty())
        description = meta_content(html, QStringLiteral("name"), QStringLiteral("description"));
    return description;
}

KLPLinkViewTextAttachment::KLPLinkViewTextAttachment() {
    klp_fill_content();
}

KLPLinkViewTextAttachment::KLPLinkViewTextAttachment(QUrl url) : m_url(std::move(url)) {
    klp_fill_content();
}

// Sets the attachment's own image to the placeholder; the fetched picture is kept apart in
// m_my_image and shown by the image view.
void KLPLinkViewTextAttachment::klp_fill_content() {
    setImage(dummy_image());
}

void KLPLinkViewTextAttachment::encodeWithCoder(plat::Coder& coder) const {
    KLPViewTextAttachment::encodeWithCoder(coder);
    // An empty address is left out of the archive, and initWithCoder turns an empty string back
    // into an empty address.
    if (!m_url.isEmpty())
        coder.encode_string(kUrlKey, m_url.toString(QUrl::FullyEncoded));
    if (!m_my_image.is_null()) {
        const auto png = m_my_image.png_data();
        if (!png) {
            // A picture that can't be converted to PNG fails the whole encoding, and the keys
            // after it are not written.
            coder.fail_with_error(png.error());
            return;
        }
        coder.encode_data(kImageKey, png.value());
    }
    coder.encode_bool(kConnectedKey, m_connected != NotFetched);
}

// A set flag restores a state other than NotFetched, so showing a decoded card neither contacts
// the server again nor offers the menu item. The address is parsed strictly, matching the fully
// encoded form in which it was written.
bool KLPLinkViewTextAttachment::initWithCoder(plat::Coder& coder) {
    if (!KLPViewTextAttachment::initWithCoder(coder))
        return false;
    const QString url = coder.decode_string(kUrlKey);
    m_url = url.isEmpty() ? QUrl() : QUrl(url, QUrl::StrictMode);
    m_my_image = {};
    if (coder.contains_value(kImageKey)) {
        // A picture that no longer decodes leaves the card without one.
        auto image = plat::Image::from_data(coder.decode_data(kImageKey));
        if (image)
            m_my_image = std::move(image).value();
    }
    // Written as a flag: a fetch that had finished (2) comes back as started (1).
    m_connected = coder.decode_bool(kConnectedKey) ? Fetching : NotFetched;
    // Comes after the base has decoded, so the placeholder is in place whatever image the base
    // restored.
    klp_fill_content();
    return true;
}

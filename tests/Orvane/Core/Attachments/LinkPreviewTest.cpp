// Link previews fetched from a local server: the page's title, description
// and picture fill the card; failures end in a clear state without holding
// up the main thread; only web addresses are fetched, and only when allowed.

#include "Orvane/Core/Attachments/KLPAttachmentHostView.h"
#include "Orvane/Core/Attachments/KLPLinkViewTextAttachment.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Net/URLSession.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/View.h"
#include "tests/Orvane/Core/Attachments/AttachmentTestSupport.h"
#include "tests/Orvane/Core/Attachments/TestTextView.h"
#include "tests/Support/LoopbackHttpServer.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

namespace {

QByteArray png(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A text view that is also a view, as the editor's is, so cards get views.
class ViewTextView : public plat::View, public TestTextView {};

class LinkPreviewTest : public ::testing::Test {
protected:
    LinkPreviewTest() {
        attachment_test::ensure_gui_application();
        KLPAttachmentHostView::install_view_factory();
    }
    ~LinkPreviewTest() override {
        KLPViewTextAttachment::set_view_factory(nullptr);
        KLPLinkViewTextAttachment::set_automatic_fetch_check(nullptr);
    }
    // The main thread keeps turning while the fetch runs elsewhere.
    bool settle(KLPLinkViewTextAttachment& card) {
        return plat::MainQueue::shared().run_until(
            [&] { return card.connected() == KLPLinkViewTextAttachment::Done; });
    }

    net_test::LoopbackHttpServer server;
    std::shared_ptr<ViewTextView> text_view = std::make_shared<ViewTextView>();
};

TEST_F(LinkPreviewTest, APageFillsTitleDescriptionAndPicture) {
    server.set_body("/pic.png", png(30, 20));
    server.set_body("/page", "<html><head><title>Fallback</title>"
                             "<meta property=\"og:title\" content=\"Larks &amp; spans\">"
                             "<meta name=\"description\" content=\"All about larks\">"
                             "<meta property=\"og:image\" content=\"" +
                                 server.url("/pic.png").toUtf8() + "\"/></head></html>");
    KLPLinkViewTextAttachment card(QUrl(server.url("/page")));
    ASSERT_TRUE(card.klp_view(*text_view));
    EXPECT_EQ(card.connected(), KLPLinkViewTextAttachment::Fetching);
    ASSERT_TRUE(settle(card));
    EXPECT_FALSE(card.url_error());
    EXPECT_EQ(card.title(), QStringLiteral("Larks & spans"));
    EXPECT_EQ(card.link_description(), QStringLiteral("All about larks"));
    EXPECT_EQ(card.my_image().size(), plat::Size(30, 20));
    // Fetched once, however often the card is shown again.
    card.klp_clean_view(text_view.get());
    ASSERT_TRUE(card.klp_view(*text_view));
    plat::MainQueue::shared().pump();
    EXPECT_EQ(server.arrivals(), (std::vector<std::string>{"/page", "/pic.png"}));
}

TEST_F(LinkPreviewTest, FailuresEndInAClearStateWithoutHoldingTheMainThread) {
    // A server that sends 50 MB is cut off at the cap.
    {
        KLPLinkViewTextAttachment card(QUrl(server.url("/huge")));
        card.find_remote_image();
        ASSERT_TRUE(settle(card));
        ASSERT_TRUE(card.url_error());
        EXPECT_EQ(card.url_error()->code, int(plat::URLError::ResourceTooLarge));
        EXPECT_TRUE(card.my_image().is_null());
    }
    // A server that never answers times out; the main queue keeps turning
    // meanwhile (the card waits in the fetching state).
    {
        plat::ManualClock clock;
        plat::ScopedClock scope(clock);
        KLPLinkViewTextAttachment card(QUrl(server.url("/silent")));
        const std::size_t before = server.arrivals().size();
        card.find_remote_image();
        ASSERT_TRUE(server.wait_for_arrivals(before + 1));
        plat::MainQueue::shared().pump();
        EXPECT_EQ(card.connected(), KLPLinkViewTextAttachment::Fetching);
        clock.advance_seconds(KLPLinkViewTextAttachment::fetch_timeout_seconds + 1);
        ASSERT_TRUE(settle(card));
        ASSERT_TRUE(card.url_error());
        EXPECT_EQ(card.url_error()->code, int(plat::URLError::TimedOut));
    }
    // An error status is a failure too.
    KLPLinkViewTextAttachment missing(QUrl(server.url("/status/404")));
    missing.find_remote_image();
    ASSERT_TRUE(settle(missing));
    ASSERT_TRUE(missing.url_error());
    EXPECT_EQ(missing.url_error()->code, 404);
}

TEST_F(LinkPreviewTest, OnlyWebAddressesAreFetchedAndOnlyWhenAllowed) {
    for (const char* address : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
        KLPLinkViewTextAttachment card{QUrl(QString::fromLatin1(address))};
        card.find_remote_image();
        ASSERT_TRUE(settle(card)) << address;
        ASSERT_TRUE(card.url_error()) << address;
        EXPECT_EQ(card.url_error()->code, int(plat::URLError::UnsupportedURL)) << address;
    }
    EXPECT_TRUE(server.arrivals().empty());

    // A shared note's card waits for the user.
    server.set_body("/page", "<title>Hi</title>");
    KLPLinkViewTextAttachment::set_automatic_fetch_check([](KLPTextViewProtocol&) { return false; });
    KLPLinkViewTextAttachment card(QUrl(server.url("/page")));
    ASSERT_TRUE(card.klp_view(*text_view));
    plat::MainQueue::shared().pump();
    EXPECT_EQ(card.connected(), KLPLinkViewTextAttachment::NotFetched);
    EXPECT_TRUE(server.arrivals().empty());
    const auto menu = card.klp_menu(plat::Event::mouseEvent(plat::EventType::RightMouseDown, {1, 1}));
    ASSERT_EQ(menu->items().size(), 1u);
    EXPECT_EQ(menu->items()[0]->title(), QStringLiteral("Load Preview"));
    EXPECT_TRUE(card.klp_perform_action(QStringLiteral("load_preview"), nullptr));
    ASSERT_TRUE(settle(card));
    EXPECT_EQ(card.title(), QStringLiteral("Hi"));
}

TEST(LinkPreviewParsing, PictureAddresses) {
    struct Row {
        const char* html;
        std::optional<QUrl> expected;
    } rows[] = {
        {R"(<meta property="og:image" content="https://a.example/p.png">)", QUrl("https://a.example/p.png")},
        {R"(<META PROPERTY="og:image" CONTENT="https://a.example/p.png"/>)", QUrl("https://a.example/p.png")},
        // " />" leaves a blank: not an address.
        {R"(<meta property="og:image" content="https://a.example/p.png" />)", std::nullopt},
        {R"(<meta property="og:image" content="file:///etc/passwd">)", std::nullopt},
        {R"(<meta property="og:image" content="/relative.png">)", std::nullopt},
        {"<p>no picture</p>", std::nullopt},
    };
    for (const Row& r : rows)
        EXPECT_EQ(KLPLinkViewTextAttachment::parse_html(QString::fromUtf8(r.html)), r.expected) << r.html;
}

} // namespace

// The pictures of attached files: an SVG is drawn from its own bytes, never
// with a picture of this computer or of the web that it names.

#include "Platform/Media/Pictures.h"

#include "tests/Support/HostileSvg.h"
#include "tests/Support/LoopbackHttpServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(PicturesTest, SvgIsDrawnWithoutWhatItNames) {
    QTemporaryDir dir;
    const svg_test::LocalPicture local(dir.path());
    net_test::LoopbackHttpServer server;
    server.set_body("/red.png", svg_test::red_png());
    std::vector<svg_test::Svg> documents = local.documents();
    documents.push_back({"web address", svg_test::naming(server.url(QStringLiteral("/red.png")))});
    for (const svg_test::Svg& svg : documents) {
        SCOPED_TRACE(svg.why);
        const plat::Image picture = plat::decode_picture(svg.bytes);
        ASSERT_FALSE(picture.is_null());
        EXPECT_FALSE(svg_test::shows_local_picture(picture.qimage()));
        EXPECT_TRUE(svg_test::shows_own_drawing(picture.qimage()));
        const plat::Image drawn = plat::rasterize_picture(picture, 2);
        EXPECT_FALSE(svg_test::shows_local_picture(drawn.qimage()));
    }
    EXPECT_TRUE(server.arrivals().empty());
}

/*
 * Checks how a text attachment settles its size and how code that walks a text finds out what an
 * attachment can do. The first test asks attachments directly; the second puts them into an
 * attributed string and gets them back through attribute enumeration. Marker serves both, as a
 * subclass that adjusts the inherited bounds and also offers ListSymbol.
 */
#include "Platform/Text/TextAttachment.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/MutableAttributedString.h"

#include <QImage>

#include <gtest/gtest.h>

using plat::Rect;
using plat::TextAttachment;

namespace {

// A capability some attachments have, asked for by dynamic_cast.
class ListSymbol {
public:
    virtual ~ListSymbol() = default;
    virtual int list_type() const = 0;
};

// Wider per indent level, in the manner of the list markers.
class Marker : public TextAttachment, public ListSymbol {
public:
    int list_type() const override { return 1; }
    Rect attachmentBoundsForTextContainer(const plat::TextContainer* container, Rect fragment,
                                          plat::Point glyph, plat::Index index) override {
        // The base class settles the rectangle first and only its width is scaled, so indent 0
        // leaves it alone and indent 2 turns 16 into 16 * 3 = 48.
        Rect r = TextAttachment::attachmentBoundsForTextContainer(container, fragment, glyph, index);
        r.size.width *= indent + 1;
        return r;
    }
    int indent = 0;
};

} // namespace

TEST(TextAttachmentTest, BoundsComeFromTheBoundsThenTheImage) {
    TextAttachment a;
    EXPECT_EQ(a.attachmentBoundsForTextContainer(nullptr, {}, {}, 0), Rect());
    // 30 by 20 pixels at scale 2 measure 15 by 10. Bounds set later win over this size.
    a.setImage(plat::Image::from_qimage(QImage(30, 20, QImage::Format_ARGB32), 2));
    EXPECT_EQ(a.attachmentBoundsForTextContainer(nullptr, {}, {}, 0), Rect(0, 0, 15, 10));
    a.setBounds({0, -4, 16, 16});
    EXPECT_EQ(a.attachmentBoundsForTextContainer(nullptr, {}, {}, 0), Rect(0, -4, 16, 16));
    EXPECT_EQ(a.imageForBounds({}, nullptr, 0).cache_key(), a.image().cache_key());

    Marker m;
    m.setBounds({0, 0, 16, 16});
    m.indent = 2;
    EXPECT_EQ(m.attachmentBoundsForTextContainer(nullptr, {}, {}, 0).width(), 48);
}

TEST(TextAttachmentTest, CapabilitiesAreFoundOnTheAttachmentInTheText) {
    plat::MutableAttributedString text("a");
    text.appendAttributedString(
        plat::AttributedString::attributedStringWithAttachment(std::make_shared<Marker>()));
    text.appendAttributedString(
        plat::AttributedString::attributedStringWithAttachment(std::make_shared<TextAttachment>()));
    std::vector<int> types;
    text.enumerateAttribute(plat::AttributeKey::Attachment, {0, text.length()}, 0,
                            [&](const plat::Value& v, plat::Range, bool&) {
                                // ListSymbol is asked for first because a Marker is a
                                // TextAttachment too and would otherwise count as 0. The letter
                                // "a" has no attachment, fails both casts and gives -1.
                                if (auto symbol = v.to_object_as<ListSymbol>())
                                    types.push_back(symbol->list_type());
                                else
                                    types.push_back(v.to_object_as<TextAttachment>() ? 0 : -1);
                            });
    EXPECT_EQ(types, (std::vector<int>{-1, 1, 0}));
}

#pragma once

// Helpers shared by the layout manager and text view tests: a pinned font
// (DejaVu Sans from the project's packages), texts in it, key events.

#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/FontManager.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/LayoutManager.h"
#include "Platform/UI/TextContainer.h"
#include "Platform/UI/TextView.h"

#include <gtest/gtest.h>

#include <ostream>

namespace plat {
inline void PrintTo(const Range& r, std::ostream* os) {
    *os << '{' << r.location << ", " << r.length << '}';
}
inline void PrintTo(const Rect& r, std::ostream* os) {
    *os << '{' << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << '}';
}
} // namespace plat

namespace plat::test {

inline Font pinned_font(double size = 12) {
    auto font = FontManager::shared().font_named(QStringLiteral("DejaVu Sans"), size);
    EXPECT_TRUE(font) << "DejaVu Sans is installed by tools/packages.txt";
    return font.value_or(Font());
}

inline AttributeDictionary pinned_attributes(double size = 12) {
    AttributeDictionary a;
    a.insert(AttributeKey::Font, font_value(pinned_font(size)));
    a.insert(AttributeKey::ForegroundColor, color_value(Color::named(NamedColor::Black)));
    return a;
}

// A storage, a layout manager and a container of `width`, joined.
struct TextSystem {
    std::shared_ptr<TextStorage> storage = std::make_shared<TextStorage>();
    std::shared_ptr<LayoutManager> layout = std::make_shared<LayoutManager>();
    std::shared_ptr<TextContainer> container;

    explicit TextSystem(double width, std::shared_ptr<LayoutManager> manager = nullptr) {
        if (manager)
            layout = std::move(manager);
        container = std::make_shared<TextContainer>(Size{width, TextContainer::LargestSize});
        layout->addTextContainer(container);
        layout->replaceTextStorage(storage);
    }
};

// A text view `width` wide with the pinned font as typing attributes.
inline std::shared_ptr<TextView> make_text_view(double width = 300, const QString& text = {}) {
    auto view = std::make_shared<TextView>(Rect{0, 0, width, 100});
    view->setTypingAttributes(pinned_attributes());
    if (!text.isEmpty())
        view->setString(text);
    view->setSelectedRange({0, 0});
    return view;
}

inline Event key(int code, const QString& characters = {}, ModifierFlags flags = 0) {
    return Event::keyEvent(EventType::KeyDown, code, characters, flags, characters);
}

} // namespace plat::test

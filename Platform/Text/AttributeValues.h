#pragma once

#include "Platform/Foundation/Coder.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/Font.h"

#include <QUrl>

#include <optional>

namespace plat {

// Fonts, colours and addresses are plain values; these objects carry them
// inside a Value (attribute dictionaries, archives). Equal by value, so runs
// that carry equal fonts or colours coalesce. Immutable once made.

class FontObject final : public Object, public Coding {
public:
    FontObject() = default;
    explicit FontObject(Font font) : m_font(std::move(font)) {}
    const Font& font() const { return m_font; }

    QString class_name() const override { return QStringLiteral("plat.Font"); }
    bool is_equal(const Object& other) const override;
    QString description() const override { return m_font.description(); }
    // The face is written whole (names, weight, traits, metrics), so a font
    // comes back equal on a machine that lacks it; drawing finds the nearest
    // installed face by its names.
    void encodeWithCoder(Coder& coder) const override;
    bool initWithCoder(Coder& coder) override;

private:
    Font m_font;
};

class ColorObject final : public Object, public Coding {
public:
    ColorObject() = default;
    explicit ColorObject(Color color) : m_color(std::move(color)) {}
    const Color& color() const { return m_color; }

    QString class_name() const override { return QStringLiteral("plat.Color"); }
    bool is_equal(const Object& other) const override;
    QString description() const override { return m_color.description(); }
    void encodeWithCoder(Coder& coder) const override;
    bool initWithCoder(Coder& coder) override;

private:
    Color m_color;
};

// An address: the value of the link attribute.
class UrlObject final : public Object, public Coding {
public:
    UrlObject() = default;
    explicit UrlObject(QUrl url) : m_url(std::move(url)) {}
    const QUrl& url() const { return m_url; }

    QString class_name() const override { return QStringLiteral("plat.URL"); }
    bool is_equal(const Object& other) const override;
    QString description() const override { return m_url.toString(); }
    void encodeWithCoder(Coder& coder) const override;
    bool initWithCoder(Coder& coder) override;

private:
    QUrl m_url;
};

inline Value font_value(const Font& font) {
    return Value(std::make_shared<FontObject>(font));
}
inline Value color_value(const Color& color) {
    return Value(std::make_shared<ColorObject>(color));
}
inline Value url_value(const QUrl& url) {
    return Value(std::make_shared<UrlObject>(url));
}

// The font (colour) a value carries; nothing for any other value.
std::optional<Font> font_of(const Value& value);
std::optional<Color> color_of(const Value& value);
// The address of a link value: a UrlObject as it is, a string read as an
// address (nothing when it is not a valid one); nothing for other values.
std::optional<QUrl> link_url(const Value& value);

} // namespace plat

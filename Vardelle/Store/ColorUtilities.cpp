/*
 * Converts a note colour to and from two texts, a list of decimal numbers and a hex number.
 * Writing rounds to two decimals in one form and cuts to whole bytes in the other, so a colour
 * read back can differ slightly from the one written. The reading functions return nothing for a
 * text they can't use, instead of a default colour.
 */
#include "Vardelle/Store/ColorUtilities.h"

#include "Platform/Foundation/Format.h"

#include <QStringList>

#include <algorithm>

QString components_text(const plat::Color& color) {
    const auto rgb = color.converted_to_device_rgb();
    // The conversion and the reading of its parts can each come back empty; both cases end in the
    // fixed text below.
    const auto c = rgb ? rgb->rgba() : std::nullopt;
    if (!c)
        return QStringLiteral("1,1,1,1");
    return plat::format("%.2f,%.2f,%.2f,%.2f", {c->red, c->green, c->blue, c->alpha});
}

std::optional<plat::Color> color_from_components_text(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    // "1,,0,0" yields the three pieces 1, 0 and 0, and so an opaque red.
    const QStringList pieces = text->split(u',', Qt::SkipEmptyParts);
    if (pieces.size() != 3 && pieces.size() != 4)
        return std::nullopt;
    double v[4] = {0, 0, 0, 1};
    for (qsizetype i = 0; i < pieces.size(); ++i)
        v[i] = plat::parse_double_prefix(pieces[i]);
    return plat::Color::device_rgb(v[0], v[1], v[2], v[3]);
}

std::array<int, 4> rgba_bytes(const plat::Color& color) {
    // A grey colour has a level and an alpha: the level stands for red, green and blue.
    const auto c = color.rgba().value_or(plat::Rgba{0, 0, 0, 0});
    // The cast drops the fraction: 0.5 gives 127.5 and so 127.
    auto byte = [](double v) { return static_cast<int>(v * 255); };
    return {byte(c.red), byte(c.green), byte(c.blue), byte(c.alpha)};
}

QString hex_text(const plat::Color& color) {
    const auto b = rgba_bytes(color);
    return plat::format("#%02X%02X%02X", {b[0], b[1], b[2]});
}

std::optional<plat::Color> color_from_hex_text(const QString& text, double alpha) {
    QString digits = text;
    if (text.toLower().startsWith(QLatin1String("0x")))
        digits.remove(QLatin1String("0x")); // "0X…" is recognised but keeps its prefix
    else if (text.startsWith(u'#'))
        digits.remove(u'#');
    if (digits.size() == 3) {
        QString doubled;
        for (QChar c : digits)
            doubled += QString(2, c);
        digits = doubled;
    }
    if (digits.isEmpty())
        return std::nullopt;
    qsizetype i = 0;
    bool negative = false;
    if (digits[0] == u'+' || digits[0] == u'-') {
        negative = digits[0] == u'-';
        ++i;
    }
    if (i >= digits.size())
        return std::nullopt;
    unsigned long long value = 0;
    for (; i < digits.size(); ++i) {
        const int d = QChar(digits[i]).isDigit() && digits[i].unicode() < 128 ? digits[i].unicode() - u'0'
                      : (digits[i] >= u'a' && digits[i] <= u'f') ? digits[i].unicode() - u'a' + 10
                      : (digits[i] >= u'A' && digits[i] <= u'F') ? digits[i].unicode() - u'A' + 10
                                                                 : -1;
        if (d < 0)
            return std::nullopt;
        // Only the low 24 bits are used below, so of "11223344" the colour is 223344; digits
        // beyond sixteen push the first ones out of the value.
        value = (value << 4) | unsigned(d);
    }
    // Unsigned subtraction wraps: "-1" becomes all ones, whose low 24 bits give white.
    if (negative)
        value = 0ull - value;
    // For 336699 the shifts pick 0x33, 0x66 and 0x99, that is 0.2, 0.4 and 0.6.
    const double r = double((value >> 16) & 0xFF) / 255.0;
    const double g = double((value >> 8) & 0xFF) / 255.0;
    const double b = double(value & 0xFF) / 255.0;
    return plat::Color::device_rgb(r, g, b, std::clamp(alpha, 0.0, 1.0));
}

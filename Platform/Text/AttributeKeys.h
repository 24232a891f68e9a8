#pragma once

#include <QString>

namespace plat {

// The keys of the standard text attributes, and the kind of value each
// carries. They are stored in archives of attributed strings, so their texts
// never change. Keys of the framework's own attributes ("custom_heading", ...)
// live with the framework.
namespace AttributeKey {
// A FontObject (AttributeValues.h).
inline const QString Font = QStringLiteral("font");
// ColorObjects.
inline const QString ForegroundColor = QStringLiteral("foreground_color");
inline const QString BackgroundColor = QStringLiteral("background_color");
inline const QString UnderlineColor = QStringLiteral("underline_color");
inline const QString StrikethroughColor = QStringLiteral("strikethrough_color");
// A ParagraphStyle (or a subclass).
inline const QString ParagraphStyle = QStringLiteral("paragraph_style");
// A UrlObject, or a string holding an address (link_url() reads both).
inline const QString Link = QStringLiteral("link");
// A TextAttachment, on one U+FFFC character.
inline const QString Attachment = QStringLiteral("attachment");
// Integers: an UnderlineStyle (0 none).
inline const QString UnderlineStyle = QStringLiteral("underline_style");
inline const QString StrikethroughStyle = QStringLiteral("strikethrough_style");
// Reals, in points.
inline const QString Kern = QStringLiteral("kern");
inline const QString BaselineOffset = QStringLiteral("baseline_offset");
// The pointer shape over the text; the UI layer's cursor object.
inline const QString Cursor = QStringLiteral("cursor");
} // namespace AttributeKey

// Values of the underline and strikethrough style attributes.
enum UnderlineStyle : int {
    UnderlineStyleNone = 0,
    UnderlineStyleSingle = 1,
    UnderlineStyleThick = 2,
    UnderlineStyleDouble = 9,
};

// The character that stands for an attachment in the text.
inline constexpr char16_t AttachmentCharacter = u'\uFFFC';

} // namespace plat

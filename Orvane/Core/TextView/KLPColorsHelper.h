#pragma once

#include "Platform/Text/Color.h"

#include <QString>

#include <memory>
#include <vector>

// One of the eleven note colours.
class KLPColorName {
public:
    KLPColorName(QString code, QString name, plat::Color color)
        : m_code(std::move(code)), m_name(std::move(name)), m_color(color) {}

    // Lower-case English word kept by the store, sync and scripts ("yellow").
    const QString& code() const { return m_code; }
    // Display name, localised once when the list is built.
    const QString& name() const { return m_name; }
    const plat::Color& color() const { return m_color; }

private:
    QString m_code;
    QString m_name;
    plat::Color m_color;
};

class KLPTextViewProtocol;

using KLPColorNameList = std::vector<std::shared_ptr<const KLPColorName>>;

class KLPColorsHelper {
public:
    // The shared list of the eleven note colours, yellow first, white last;
    // the same list on every call.
    static const KLPColorNameList& util_color_objects();
    // After the note's colour changed in its document preference: links and
    // tags take the new colour, attachments that draw in it redraw, and the
    // view is redrawn. Main thread only.
    static void util_updated_doc_color_preference(KLPTextViewProtocol& text_view);
};

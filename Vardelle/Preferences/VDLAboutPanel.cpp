/*
 * Builds the text of the about alert and shows it. show() joins heading(), which takes the version
 * from the support pane, with informative_text(), which turns the table of components() into
 * lines.
 */
#include "Vardelle/Preferences/VDLAboutPanel.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/UI/Alert.h"
#include "Vardelle/Preferences/VDLPreferencesPanes.h"

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<VDLAboutPanel::Component>& VDLAboutPanel::components() {
    // Keep in step with tools/packages.txt and Orvane/Resources/web/package.json.
    static const std::vector<Component> list = {
        {"Qt 6 (Core, Gui, Widgets, DBus, PrintSupport, WebEngine, WebChannel)", "LGPL 3.0"},
        {"ICU", "Unicode License"},
        {"SQLite", "public domain"},
        {"zlib and minizip", "zlib License"},
        {"libxml2", "MIT License"},
        {"libcurl", "curl License"},
        {"OpenSSL", "Apache License 2.0"},
        {"libplist", "LGPL 2.1"},
        {"spdlog and fmt", "MIT License"},
        {"QtKeychain", "BSD 3-Clause License"},
        {"fontconfig", "MIT License"},
        {"FreeType", "FreeType License"},
        {"Ace", "BSD 3-Clause License"},
        {"Chart.js", "MIT License"},
        {"jExcel", "MIT License"},
        {"jQuery and jquery.finger", "MIT License"},
        {"MathJax", "Apache License 2.0"},
        {"Undo Manager", "MIT License"},
    };
    return list;
}

QString VDLAboutPanel::heading() {
    return QStringLiteral("Larkspan ") + VDLSupportPane::version_text();
}

// Each component puts its line break in front, so the text does not end in an empty line. Only the
// opening sentence is localised; an entry is shown as written, for example "zlib and minizip —
// zlib License".
QString VDLAboutPanel::informative_text() {
    QString text = KLPLocalizedString(QStringLiteral("Larkspan uses these libraries, under their licences:"));
    for (const Component& component : components())
        text += u'\n' + QString::fromUtf8(component.name) + QStringLiteral(" \u2014 ") +
                QString::fromUtf8(component.licence);
    return text;
}

// The alert has a single button, so the result of runModal() tells nothing and is dropped.
void VDLAboutPanel::show() {
    plat::Alert alert;
    alert.setMessageText(heading());
    alert.setInformativeText(informative_text());
    alert.addButtonWithTitle(KLPLocalizedString(QStringLiteral("OK")));
    (void)alert.runModal();
}

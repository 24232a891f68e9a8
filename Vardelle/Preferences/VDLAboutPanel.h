#pragma once

#include <QString>

#include <vector>

// The application menu's "About Larkspan": the name, the version and the
// licences of the libraries the program ships with.
namespace VDLAboutPanel {

struct Component {
    const char* name;
    const char* licence;
};

// The libraries linked into the program and the scripts of its web
// templates, each with its licence, in the order shown.
const std::vector<Component>& components();
// "Larkspan 0.1.0 (0.1.0)" with the version of the information dictionary.
QString heading();
// The version line, then one line per component: "Qt 6 — LGPL 3.0".
QString informative_text();
// Shows the panel as an alert; returns when it is dismissed.
void show();

} // namespace VDLAboutPanel

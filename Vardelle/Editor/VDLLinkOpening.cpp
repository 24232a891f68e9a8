/*
 * Decides where an address goes and reports how that ended. open first turns away addresses it
 * cannot use, then gives note links to the installed handler, and sends the others to the desktop,
 * after a question unless the scheme is a web or mail one. The handler is the one piece of state
 * kept here; the background preference is read anew at each desktop opening.
 */
#include "Vardelle/Editor/VDLLinkOpening.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Workspace.h"
#include "Vardelle/Shell/QVRPreferenceData.h"

namespace {

// A static inside the function is created at first use, so a handler can be installed early in
// start-up whatever the order of other statics.
VDLLinkOpening::NoteLinkHandler& note_link_handler() {
    static VDLLinkOpening::NoteLinkHandler handler;
    return handler;
}

QString localized(const QString& english) {
    return KLPLocalization::shared().lang(english, english);
}

// Asks whether an address of an unusual kind may be handed to the desktop.
bool user_agrees_to_open(const QUrl& url) {
    plat::Alert alert;
    alert.setMessageText(localized(QStringLiteral("Open this link?")));
    alert.setInformativeText(url.toDisplayString());
    // Open has to be added first, because the result is compared with the first button. Any other
    // answer counts as a refusal.
    alert.addButtonWithTitle(localized(QStringLiteral("Open")));
    alert.addButtonWithTitle(localized(QStringLiteral("Cancel")));
    return alert.runModal() == plat::ModalResponse::FirstButton;
}

} // namespace

void VDLLinkOpening::set_note_link_handler(NoteLinkHandler handler) {
    note_link_handler() = std::move(handler);
}

bool VDLLinkOpening::is_note_link(const QUrl& url) {
    return url.scheme().compare(QLatin1String("larkspan"), Qt::CaseInsensitive) == 0;
}

bool VDLLinkOpening::opens_without_asking(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("mailto");
}

VDLLinkOpening::Outcome VDLLinkOpening::open(const QUrl& url) {
    if (!url.isValid() || url.scheme().isEmpty())
        return Outcome::Failed;
    if (is_note_link(url)) {
        // Works on a copy, so the handler stays whole even if it installs another one while it
        // runs.
        const NoteLinkHandler handler = note_link_handler();
        if (!handler)
            return Outcome::Failed;
        handler(url);
        return Outcome::Note;
    }
    if (!opens_without_asking(url) && !user_agrees_to_open(url))
        return Outcome::Declined;
    return plat::Workspace::shared().openURL(url, !opens_in_background()) ? Outcome::Desktop
                                                                          : Outcome::Failed;
}

bool VDLLinkOpening::is_background_value(const plat::Value& value) {
    return value.is_number() && value.to_real() == 1.0;
}

bool VDLLinkOpening::opens_in_background() {
    return is_background_value(QVRPreferenceData::shared().value(QStringLiteral("pref_open_link_in_bg")));
}

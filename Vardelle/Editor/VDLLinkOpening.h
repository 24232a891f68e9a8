#pragma once

#include "Platform/Foundation/Value.h"

#include <QUrl>

#include <functional>

// How the editor opens an address the user clicked or asked to open. Web
// and mail addresses (http, https, mailto) go to the desktop; a note link
// ("larkspan:") opens the note inside the program; any other scheme (a
// file, a script, another program's) could do anything on the user's
// machine, so the user is asked first and it opens only when they agree.
// With "pref_open_link_in_bg" on in the preference file, the desktop opens
// an address without bringing its program to the front. Main thread only.
class VDLLinkOpening {
public:
    enum class Outcome { Desktop, Note, Declined, Failed };

    // Shows a note link; installed by the application at start-up. Without
    // one a note link opens nothing.
    using NoteLinkHandler = std::function<void(const QUrl& url)>;
    static void set_note_link_handler(NoteLinkHandler handler);

    static Outcome open(const QUrl& url);
    // The scheme of note links.
    static bool is_note_link(const QUrl& url);
    static bool opens_without_asking(const QUrl& url);
    // The preference file's "pref_open_link_in_bg" is the integer 1 (any
    // other value, a missing one or one that is not a number, is off).
    static bool opens_in_background();
    static bool is_background_value(const plat::Value& value);
};

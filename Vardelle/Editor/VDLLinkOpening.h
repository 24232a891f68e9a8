#pragma once

#include <QUrl>

#include <functional>

// How the editor opens an address the user clicked or asked to open. Web
// and mail addresses (http, https, mailto) go to the desktop; a note link
// ("larkspan:") opens the note inside the program; any other scheme (a
// file, a script, another program's) could do anything on the user's
// machine, so the user is asked first and it opens only when they agree.
// Main thread only.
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
};

#pragma once

#include <QUrl>

#include <functional>

namespace plat {

// The desktop's handling of addresses: opens a URL with the application the
// user chose for its scheme (the browser, the mail program, ...). Every road
// of the program that hands an address to the desktop goes through here, so
// that tests (and scripted runs) can put an opener of their own in place and
// record the call without opening anything. Main thread only.
class Workspace {
public:
    // Answers whether the desktop took the address.
    using Opener = std::function<bool(const QUrl& url)>;

    static Workspace& shared();

    bool openURL(const QUrl& url);
    // Replaces the desktop's opener; an empty one restores it.
    void setOpener(Opener opener) { m_opener = std::move(opener); }

private:
    Opener m_opener;
};

} // namespace plat

/*
 * Keeps one process-wide theme lookup behind a mutex. installed() copies the shared pointer under
 * the lock, so a caller can go on using its lookup after install() has replaced it.
 */
#include "Orvane/Core/Objects/KLPThemeLookup.h"

#include <mutex>

namespace {

struct Installed {
    std::mutex mutex;
    std::shared_ptr<const KLPThemeLookup> lookup;

    static Installed& shared() {
        static Installed installed;
        return installed;
    }
};

} // namespace

void KLPThemeLookup::install(std::shared_ptr<const KLPThemeLookup> lookup) {
    Installed& i = Installed::shared();
    std::lock_guard lock(i.mutex);
    i.lookup = std::move(lookup);
}

std::shared_ptr<const KLPThemeLookup> KLPThemeLookup::installed() {
    Installed& i = Installed::shared();
    std::lock_guard lock(i.mutex);
    return i.lookup;
}

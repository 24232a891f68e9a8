/*
 * Keeps the observers of the sync status and words the account's state as one line of text.
 * change() edits the fields and then calls notify(), which hands the whole object to the
 * observers, so they are told after the edit and not during it. account_text() reads the public
 * fields and changes nothing, so an observer can call it from within a round.
 */
#include "Vardelle/Shell/VDLCloudStatus.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Foundation/MainThread.h"

#include <algorithm>

VDLCloudStatus::ObserverId VDLCloudStatus::observe(Observer observer) {
    PLAT_ASSERT_MAIN_THREAD("the sync status is followed on the main thread");
    // Incremented first, so ids start at 1 and a removed observer's id isn't handed out again.
    m_observers.emplace_back(++m_next_id, std::move(observer));
    return m_next_id;
}

void VDLCloudStatus::remove_observer(ObserverId id) {
    // An unknown or already removed id matches nothing, and the call has no effect.
    std::erase_if(m_observers, [id](const auto& entry) { return entry.first == id; });
}

void VDLCloudStatus::notify() const {
    PLAT_ASSERT_MAIN_THREAD("the sync status changes on the main thread");
    // A copy: an observer may add or remove observers; one removed during
    // the round is skipped.
    const auto round = m_observers;
    // An observer added during the round isn't in the copy; it is first called at the next change.
    for (const auto& [id, observer] : round) {
        const bool still = std::any_of(m_observers.begin(), m_observers.end(),
                                       [id = id](const auto& entry) { return entry.first == id; });
        if (still)
            observer(*this);
    }
}

QString VDLCloudStatus::account_text() const {
    // The broadest reason comes first: a build without sync hides the switch, and a switch turned
    // off hides the account's state, even if one is still stored.
    if (!entitled)
        return KLPLocalizedString(QStringLiteral(
            "Not available in this build: sync is not set up for it, the notes stay on this computer."));
    const QString named = server.isEmpty()
                              ? KLPLocalizedString(QStringLiteral("the sync server"))
                              : KLPLocalizedString(QStringLiteral("the sync server %1")).arg(server);
    const char* text = nullptr;
    if (!enabled)
        text = "Sync with %1 is turned off.";
    else if (!account)
        text = "Checking the account on %1…";
    else {
        // A value outside the named states (never published) keeps the
        // fallback text.
        text = "Unknown state of the account on %1.";
        switch (*account) {
        case plat::CloudAccountStatus::could_not_determine:
            text = "The account on %1 could not be determined.";
            break;
        case plat::CloudAccountStatus::available:
            text = "Signed in to %1";
            break;
        case plat::CloudAccountStatus::restricted:
            text = "The account on %1 is restricted.";
            break;
        case plat::CloudAccountStatus::no_account:
            text = "No account on %1: name your user on it in the settings (LarkspanCloudUser).";
            break;
        case plat::CloudAccountStatus::temporarily_unavailable:
            text = "The account on %1 is temporarily unavailable.";
            break;
        }
    }
    return KLPLocalizedString(QString::fromUtf8(text)).arg(named);
}

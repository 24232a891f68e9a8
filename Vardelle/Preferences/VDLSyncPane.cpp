/*
 * Shows the state of sync and passes the user's two commands, the switch and "Sync Now", to the
 * engine. The pane holds no state of its own beyond its controls: it observes the engine's status
 * object, and each change leads to a refresh that rewrites every field from it. The texts and the
 * rule for enabling the button are static functions of a status, so they work without a pane.
 */
#include "Vardelle/Preferences/VDLSyncPane.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/TextField.h"
#include "Vardelle/Preferences/VDLCloudSyncControl.h"

#include <QLocale>

namespace {

QString sync_text(const char* english) {
    return KLPLocalizedString(QString::fromUtf8(english));
}

} // namespace

// The engine must not be null, as its status is read at once. That read goes through the member,
// since the parameter has been moved from; it relies on m_engine being declared before m_status.
VDLSyncPane::VDLSyncPane(std::shared_ptr<VDLCloudSyncControl> engine)
    : m_engine(std::move(engine)), m_status(m_engine->status()) {}

// The pane shares ownership of the status, so the status still exists here for the observer to be
// removed.
VDLSyncPane::~VDLSyncPane() {
    if (m_observer)
        m_status->remove_observer(*m_observer);
}

std::shared_ptr<VDLSyncPane> VDLSyncPane::make(std::shared_ptr<VDLCloudSyncControl> engine) {
    std::shared_ptr<VDLSyncPane> pane(new VDLSyncPane(std::move(engine)));
    const std::weak_ptr<VDLSyncPane> weak = pane;
    pane->add_section(sync_text("Sync Server"));
    pane->m_switch = pane->add_switch(sync_text("Sync notes with the sync server"), [weak](bool on) {
        const auto self = weak.lock();
        if (!self)
            return;
        self->m_engine->set_enabled(on);
        // The switch shows what the engine published, not the click.
        self->refresh();
    });
    pane->m_status_value = pane->add_value_row(sync_text("Status"), true);
    pane->m_last_sync_value = pane->add_value_row(sync_text("Last sync"));
    pane->m_pending_value = pane->add_value_row(sync_text("Pending changes"));
    pane->m_sync_now = pane->add_button(sync_text("Sync Now"), [weak] {
        if (const auto self = weak.lock())
            self->m_engine->sync_now();
    });
    pane->add_caption(
        sync_text("Notes and labels are kept in your private database on the sync server; a note shared "
                  "with people (File ▸ Share with People…) is updated by every participant."));
    // Registered after the controls are made, because refresh() writes to them without null
    // checks.
    pane->m_observer = pane->m_status->observe([weak](const VDLCloudStatus&) {
        if (const auto self = weak.lock())
            self->refresh();
    });
    // Fills the fields now, without waiting for a first change.
    pane->refresh();
    return pane;
}

// A running cycle hides the error of an earlier one. An empty error, or any error while sync is
// off or not entitled, gives way to the account text.
QString VDLSyncPane::status_text(const VDLCloudStatus& status) {
    if (status.entitled && status.enabled) {
        if (status.syncing)
            return sync_text("Syncing…");
        if (const auto error = status.last_error; error && !error->isEmpty())
            return *error;
    }
    return status.account_text();
}

QString VDLSyncPane::last_sync_text(const VDLCloudStatus& status) {
    // A missing time becomes an invalid date, so both cases end in "Never".
    const QDateTime date = status.last_sync ? status.last_sync->to_qdatetime() : QDateTime();
    if (!date.isValid())
        return sync_text("Never");
    // The medium date style: the locale's long date without the weekday
    // and with the month's abbreviated name; then the short time.
    const QLocale locale;
    // Date and time are both taken from this one local value, so they agree around midnight.
    const QDateTime local = date.toLocalTime();
    QString format = locale.dateFormat(QLocale::LongFormat);
    for (const QString& weekday : {QStringLiteral("dddd, "), QStringLiteral("dddd ")})
        format.remove(weekday);
    // A long format of "dddd, MMMM d, yyyy" has lost its weekday above and ends as "MMM d, yyyy".
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return locale.toString(local.date(), format) + QStringLiteral(", ") +
           locale.toString(local.time(), QLocale::ShortFormat);
}

bool VDLSyncPane::can_sync_now(const VDLCloudStatus& status) {
    if (!status.entitled || !status.enabled || status.syncing)
        return false;
    // An account that could not be determined (a server that can't be
    // reached or used) is asked again; one being checked, restricted or
    // missing is not.
    if (!status.account)
        return false;
    switch (*status.account) {
    case plat::CloudAccountStatus::available:
    case plat::CloudAccountStatus::could_not_determine:
    case plat::CloudAccountStatus::temporarily_unavailable:
        return true;
    case plat::CloudAccountStatus::restricted:
    case plat::CloudAccountStatus::no_account:
        return false;
    }
    // Reached only by a value outside the listed ones; it counts as not ready.
    return false;
}

void VDLSyncPane::refresh() {
    // Never shown on while it can't be switched on.
    m_switch->setState(m_status->entitled && m_status->enabled ? plat::ControlStateValue::On
                                                               : plat::ControlStateValue::Off);
    // Without the entitlement the switch is both off and disabled, even if the status says
    // enabled.
    m_switch->setEnabled(m_status->entitled);
    m_status_value->setStringValue(status_text(*m_status));
    m_last_sync_value->setStringValue(last_sync_text(*m_status));
    m_pending_value->setStringValue(QString::number(m_status->pending));
    m_sync_now->setEnabled(can_sync_now(*m_status));
    setNeedsLayout(true);
}

#pragma once

#include "Platform/Foundation/ValueMap.h"

#include <QList>
#include <QString>

#include <optional>

struct VDLFeedbackAttachment;

// The report a feedback message leaves as: built anew every time the
// message is handed to the outbox (sending and each retry), so "ts" is the
// time of building; the message's own time travels beside it as the report id.
namespace VDLFeedbackPayload {

// The eleven members of the report, "images" in the order of the
// attachments; none when any attachment is of a type or size the service
// refuses (nothing is left out silently). Main thread (the device context
// reads the screen).
std::optional<plat::ValueMap> buildPayload(const QString& message,
                                           const QList<VDLFeedbackAttachment>& attachments);
// {"source": "palette", "host": …} with the device context set over it.
plat::ValueMap feedbackContext();

// What goes with every message, in one line for the feedback window.
inline const QString SentWithText = QStringLiteral(
    "Sent with each message: this computer’s name, its language, keyboard and screen size, the "
    "program’s and system’s versions and a device id that stays the same.");
// The whole report of `message` with its attachments as it would leave now,
// for the user to read: its JSON with each attachment's bytes given by
// their count, and the device id it goes with. Main thread.
QString describe(const QString& message, const QList<VDLFeedbackAttachment>& attachments);

} // namespace VDLFeedbackPayload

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

} // namespace VDLFeedbackPayload

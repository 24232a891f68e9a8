#pragma once

#include "Platform/Foundation/ValueMap.h"

#include <QString>

#include <optional>

// Error reports: a short record of a problem sent once to the feedback
// service without the user's involvement, never through the outbox. Every
// report reaches the application log; it reaches the service only when the
// process is not a test run, diagnostics are allowed and the service is
// configured, and within the throttle: one problem at most once a minute,
// twelve reports a minute in all. Any thread.
namespace VDLFeedbackDiagnostics {

void report_error(const QString& message, const std::optional<QString>& stack,
                  const std::optional<QString>& file, std::optional<int> line, const QString& channel);
// Whether a report under `key` may go out now; records the attempt.
bool should_send(const QString& key);
// `text` cut in the middle to `limit` user-perceived characters, with a
// line saying what was left out.
QString elide(const QString& text, int limit);
// The error report's JSON object.
plat::ValueMap error_payload(const QString& message_text, const std::optional<QString>& stack,
                             const QString& channel);
// Posts it once; the answer is not looked at.
void post_error_report(const plat::ValueMap& payload);
// The text of a crash file left by an earlier launch, sent on "native-crash".
void report_native_crash(const QString& text);

// Tests: forgets every report the throttle has seen.
void reset_throttle_for_testing();

} // namespace VDLFeedbackDiagnostics

#pragma once

#include "Platform/Foundation/ValueMap.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>

namespace plat {
class URLSession;
}

// The facts and switches every feedback report shares: where the service
// is, the key the application presents to it, the version, the system and
// the device, and whether reports may go out at all. Callable from any
// thread unless noted.
namespace VDLFeedbackDiagnostics {

// User-defaults keys.
inline constexpr const char* EndpointKey = "PWXFFeedbackEndpoint";
// The ingest key is a secret: it lives in the keyring under this name, and
// never in the settings file or a log.
inline constexpr const char* IngestKeyName = "PWXFFeedbackIngestKey";
inline constexpr const char* DeviceIdKey = "VDLDeviceId";
inline constexpr const char* SendDiagnosticLogsKey = "VDLSendDiagnosticLogs";
inline constexpr const char* FallbackBundleIdentifier = "com.tarvisk.memo.qelt.ios";
// Set in the environment of a test run: no report is accepted or sent.
inline constexpr const char* TestRunVariable = "LARKSPAN_TEST_RUN";

// The service's base address as set (trimmed), else the one the build was
// configured with; read anew at every call. Paths are appended to it as they
// are ("/report", "/health"), without adding or removing a slash.
QString endpoint();
// Whether `endpoint` may receive reports: an https address with a host. Plain
// http is taken only to the loopback host, and only in builds made for tests.
bool endpoint_is_usable(const QString& endpoint);
// endpoint() + `path` when the endpoint is usable and the result is a valid
// address; none otherwise.
std::optional<QUrl> service_url(const QString& path);
// The ingest key from the keyring; empty when it holds none (feedback is
// then not configured). Waits for the keyring: never call on the main thread.
QString ingest_key();

QString app_version();
// "Linux " and the system's version: major.minor, and .patch when it is 1 or more.
QString os_text();
QString os_text_for_version(const QString& major_minor_patch);
// "dev" or "release", as the build was configured.
QString build_type();
// Created on first use (an upper-case UUID) and kept in the user defaults.
QString device_id();
QString bundle_identifier();
// The computer's name, else "unknown".
QString host_name();
// Fixed for the life of the process.
bool is_running_tests();
// Whether error and crash reports may be sent: off until the user switches
// it on (the reports hold the computer's name and may hold note text).
bool send_diagnostic_logs();
// The device's context for feedback reports; main thread.
plat::ValueMap device_context();
// "LarkspanData" in the application-support folder, created private (0700)
// when missing; none when the application-support folder can't be found.
std::optional<QString> data_folder();

// What the service accepts as attachments.
const QSet<QString>& image_mime_types();
const QSet<QString>& video_mime_types();
const QSet<QString>& video_extensions();
bool server_accepts_attachment(const QString& mime, std::int64_t size);

// Milliseconds since 1970 by the current clock, the fraction dropped.
std::int64_t now_milliseconds();

// The HTTPS client of every feedback request: certificates always verified,
// redirects answered and never followed (they would carry the key
// elsewhere).
std::shared_ptr<plat::URLSession> http_session();

// Keepalive: a GET of "/health" at once and then every 600 seconds, on the
// main queue. Does nothing under tests or without a usable endpoint; a
// second start does nothing.
void start_keepalive();
// One keepalive request; its answer is only logged.
void ping_health();

// Test settings. The roots replace the system's trusted certificates for
// every later feedback request (a service with a test authority); empty
// restores the system's.
void set_trusted_roots_for_testing(const QByteArray& pem);
// Overrides the test-run check (none: the environment decides).
void set_running_tests_for_testing(std::optional<bool> running);

} // namespace VDLFeedbackDiagnostics

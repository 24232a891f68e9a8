#pragma once

#include "Platform/Foundation/Error.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace plat {
class URLSession;
}

// Where published pages go: the publishing service (its uploader and
// deleter), the only host an upload may be sent to, and the public address
// under which a page named N is served as base + "/" + N.
struct KLPPublishConfiguration {
    QUrl service_url = QUrl(QStringLiteral("https://publish.larkspan.app"));
    QString upload_host = QStringLiteral("storage.larkspan.app");
    QUrl public_base_url = QUrl(QStringLiteral("https://pages.larkspan.app/p"));
    // The keyring key of the user's own publishing token.
    QString token_key = QStringLiteral("publish_web_token");
    // Roots trusted instead of the system's (a test server); empty in use.
    QByteArray trusted_roots_pem;

    // The configuration in use; tests replace it before publishing.
    static KLPPublishConfiguration& shared();
};

// Publishes a page with the publishing service and deletes it again.
//
// Every request goes over HTTPS to the configured service, carries the
// user's own token (never logged, never part of an error text) and never
// follows a redirect. The upload address the service answers is used only
// when it is HTTPS on the configured upload host. Any status outside 200 to
// 299 is a failure. A page name must be an upper-case UUID with ".html";
// any other name (a note's record can come from someone else) is refused
// before anything is sent.
class KLPWebPublisher {
public:
    using NameBlock = std::function<void(const QString& name, const std::optional<plat::Error>& error)>;
    using DoneBlock = std::function<void(const std::optional<plat::Error>& error)>;

    // The name a page of a note with `current` publish name gets: that name
    // when it is valid, a new one when it is empty; none when it is invalid.
    static std::optional<QString> web_name(const QString& current);
    static bool is_valid_web_name(const QString& name);
    // The public address of a page; empty for an invalid name.
    static QUrl public_url(const QString& name);

    // Uploads the HTML file at `file` under `name`. `block` gets the name or
    // the error, on a background queue (at once for an invalid name). The
    // token is read from the keyring; without one the error says so.
    static void publish(const QString& file, const QString& name, NameBlock block);
    // Deletes the page `name`. `block` gets the error, if any, on a
    // background queue.
    static void remove(const QString& name, DoneBlock block);

    // The session of these requests (no redirects, the configured roots);
    // made again when the configuration changed.
    static std::shared_ptr<plat::URLSession> session();

private:
    static void publish_now(const QString& file, const QString& name, const NameBlock& block);
    static void remove_now(const QString& name, const DoneBlock& block);
};

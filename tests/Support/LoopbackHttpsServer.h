/*
 * Answers HTTP requests over TLS with replies the test supplies as functions. The constructor
 * makes the key and certificate, opens the listener and starts an accepting thread, which hands
 * each connection to a thread of its own. That thread does the handshake, reads one request,
 * records it, calls the test's function, writes the answer and closes. The request list, the
 * replaceable handlers and the set of open sockets are shared between threads under one mutex.
 * Destruction shuts the sockets down to wake blocked threads, then joins them before the TLS
 * context is freed.
 */
#pragma once

// A small HTTPS/1.1 server on 127.0.0.1 for tests of code that must speak
// TLS. Its certificate is self-signed, made when the server starts, valid
// for 127.0.0.1; certificate_pem() is what a test trusts. Every request is
// answered by the test's handler and recorded. One thread per connection;
// link OpenSSL::SSL and OpenSSL::Crypto.

#include "tests/Support/LoopbackHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <csignal>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace net_test {

class LoopbackHttpsServer {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Names compare without regard to case. The first match wins when a header repeats, and a
        // missing header gives an empty array.
        QByteArray header(const QByteArray& name) const {
            for (const auto& [key, value] : headers)
                if (key.compare(name, Qt::CaseInsensitive) == 0)
                    return value;
            return {};
        }
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray extra_headers; // each "Name: value\r\n"
    };
    using Handler = std::function<Reply(const Request&)>;
    // A body written piece by piece after the headers, for a server that
    // trickles or sends without end. `send` answers false once the client
    // has gone; the headers announce `content_length`.
    using Send = std::function<bool(const QByteArray&)>;
    struct Stream {
        int status = 200;
        qint64 content_length = 0;
        // Called once, on the connection's thread, after the headers went out. It has to return
        // once `send` answers false, or the destructor waits for that thread without end.
        std::function<void(const Send&)> write;
    };
    // Answers a stream for the requests it takes (none: the handler answers).
    using StreamHandler = std::function<std::optional<Stream>(const Request&)>;

    explicit LoopbackHttpsServer(Handler handler) : m_handler(std::move(handler)) {
        // A client that hangs up mid-handshake (a refused certificate) must
        // not end the test process when the server writes to it.
        ::signal(SIGPIPE, SIG_IGN);
        // Both the context and the port must be ready before the acceptor starts, since connection
        // threads use the context without a lock.
        make_certificate();
        m_listener = open_loopback_listener(m_port);
        m_acceptor = std::thread([this] { accept_loop(); });
    }

    ~LoopbackHttpsServer() {
        {
            // accept_loop() checks m_stopping and inserts into m_open under this same lock, so a
            // connection is either in the set and shut down here, or turned away there. The lock
            // is let go before the joins because serve() needs it to finish.
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            for (int fd : m_open)
                ::shutdown(fd, SHUT_RDWR);
        }
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        // The acceptor goes first: once it has ended, m_handlers no longer grows and can be walked
        // without the lock.
        m_acceptor.join();
        for (auto& t : m_handlers)
            t.join();
        SSL_CTX_free(m_context);
    }

    QString url(const QString& path) const {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path);
    }
    int port() const { return m_port; }
    const QByteArray& certificate_pem() const { return m_certificate_pem; }

    // A copy taken under the lock. A request is in it before its handler runs, so its answer may
    // still be on the way.
    std::vector<Request> requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // Takes effect for requests recorded afterwards; one already being answered keeps the copy
    // serve() took.
    void set_handler(Handler handler) {
        std::lock_guard lock(m_mutex);
        m_handler = std::move(handler);
    }
    void set_stream_handler(StreamHandler handler) {
        std::lock_guard lock(m_mutex);
        m_stream_handler = std::move(handler);
    }

private:
    void make_certificate() {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from an hour before the start to an hour after it, which leaves room for small
        // clock differences.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer and subject are the same name, as a self-signed certificate needs.
        X509_set_issuer_name(cert, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        // A client connecting to an IP address checks it against an IP entry here, not a DNS name.
        add_extension(cert, &v3, NID_subject_alt_name, "IP:127.0.0.1");
        add_extension(cert, &v3, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert, &v3, NID_key_usage, "critical,keyCertSign,digitalSignature");
        // Signing comes last, as the signature covers the name, dates, key and extensions set
        // above.
        X509_sign(cert, key, EVP_sha256());

        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert);
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        // Copies the text, because `data` points into memory that BIO_free releases.
        m_certificate_pem = QByteArray(data, int(size));
        BIO_free(bio);

        m_context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(m_context, cert);
        SSL_CTX_use_PrivateKey(m_context, key);
        // The context holds its own references to the certificate and key, so these two can go.
        X509_free(cert);
        EVP_PKEY_free(key);
    }

    static void add_extension(X509* cert, X509V3_CTX* v3, int nid, const char* value) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, v3, nid, value);
        // X509_add_ext appends a copy (-1 means at the end), so `ext` is still ours to free.
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }

    void accept_loop() {
        for (;;) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                ::close(fd);
                return;
            }
            m_open.insert(fd);
            m_handlers.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        SSL* ssl = SSL_new(m_context);
        SSL_set_fd(ssl, fd);
        // A client that refuses the certificate fails here, so it leaves no entry in requests().
        if (SSL_accept(ssl) == 1) {
            QByteArray data;
            char buffer[4096];
            qsizetype body_start = -1;
            qsizetype length = 0;
            for (;;) {
                // Runs once, when the blank line has arrived. For "POST /
                // HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello" the blank line is found at 34,
                // body_start is 38, and reading stops at 43 bytes. Without a Content-Length the
                // length stays 0 and the request ends with its headers.
                if (body_start < 0 && data.contains("\r\n\r\n")) {
                    body_start = data.indexOf("\r\n\r\n") + 4;
                    for (const QByteArray& line : data.left(body_start).split('\n'))
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toLongLong();
                }
                if (body_start >= 0 && data.size() - body_start >= length)
                    break;
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                data.append(buffer, n);
            }
            if (body_start >= 0) {
                Request request;
                const QList<QByteArray> lines = data.left(body_start - 4).split('\n');
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                request.method = first.value(0);
                request.path = first.value(1);
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const qsizetype colon = lines[i].indexOf(':');
                    if (colon > 0)
                        request.headers.append(
                            {lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
                }
                request.body = data.mid(body_start, length);
                Handler handler;
                StreamHandler stream_handler;
                {
                    // The handlers are copied here and called without the lock, so a slow one
                    // holds up no other connection and may itself call requests() or
                    // set_handler(). Connections can run the same handler at once, so state it
                    // captures needs its own guard.
                    std::lock_guard lock(m_mutex);
                    m_requests.push_back(request);
                    handler = m_handler;
                    stream_handler = m_stream_handler;
                }
                const std::optional<Stream> stream = stream_handler ? stream_handler(request) : std::nullopt;
                // A stream supplies only the status here and its body follows below. With neither
                // handler set the answer is 404.
                const Reply reply = stream    ? Reply{stream->status, {}, {}}
                                    : handler ? handler(request)
                                              : Reply{404, "none", {}};
                const qint64 length = stream ? stream->content_length : reply.body.size();
                const QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) +
                                       " Status\r\nContent-Length: " + QByteArray::number(length) +
                                       "\r\nConnection: close\r\n" + reply.extra_headers + "\r\n" +
                                       reply.body;
                if (SSL_write(ssl, out.constData(), int(out.size())) > 0 && stream)
                    stream->write([ssl](const QByteArray& piece) {
                        return SSL_write(ssl, piece.constData(), int(piece.size())) > 0;
                    });
            }
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        std::lock_guard lock(m_mutex);
        // Erased and closed under one lock, so the destructor cannot shut down a descriptor number
        // the system has already given to something else.
        m_open.erase(fd);
        ::close(fd);
    }

    Handler m_handler;
    StreamHandler m_stream_handler;
    SSL_CTX* m_context = nullptr;
    QByteArray m_certificate_pem;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_acceptor;
    // Finished threads stay here until the destructor joins them.
    std::vector<std::thread> m_handlers;
    std::mutex m_mutex;
    bool m_stopping = false;
    std::set<int> m_open;
    std::vector<Request> m_requests;
};

} // namespace net_test

#pragma once

#include "Platform/Foundation/NotificationCenter.h"
#include "Vardelle/Feedback/VDLFeedbackTypes.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <variant>

class VDLFeedbackQueue;
class VDLVideoCompressor;

namespace plat {
class DispatchQueue;
class Pasteboard;
class URLSession;
} // namespace plat

// The model behind the feedback window: the conversation with the feedback
// service (each message with its delivery state), the text being composed,
// the attachments waiting for the next message and the videos still being
// compressed. A message sent becomes a report in the outbox under its
// timestamp; the outbox's delivery updates settle its entry, and a message
// that did not get through can be sent again while this process runs.
//
// The five published values (history, pending, draft, attachNotice,
// videoJobs) announce every assignment to their observers. The last 50
// entries of the history are kept in the user defaults; the messages
// themselves (the source of every retry) live only as long as the process.
// Main thread only.
class VDLFeedbackChatVM : public std::enable_shared_from_this<VDLFeedbackChatVM> {
public:
    static inline const QString HistoryKey = QStringLiteral("VDLFeedbackChatHistory");
    static inline const QString AttachmentOnlyText = QStringLiteral("(attachment only)");
    static inline const QString VideoNote =
        QStringLiteral("The server did not accept the video — the message was sent without it.");
    static inline const QString StillCompressingNotice = QStringLiteral("The video is still compressing.");
    static constexpr int StoredEntries = 50;
    static constexpr int MaxPending = 6;

    enum class Property { history, pending, draft, attachNotice, videoJobs };

    // The process's model, handing reports to the process's outbox; made on
    // first use.
    static VDLFeedbackChatVM& shared();
    // A model handing reports to `outbox`.
    static std::shared_ptr<VDLFeedbackChatVM> make(std::shared_ptr<VDLFeedbackQueue> outbox);
    ~VDLFeedbackChatVM();
    VDLFeedbackChatVM(const VDLFeedbackChatVM&) = delete;
    VDLFeedbackChatVM& operator=(const VDLFeedbackChatVM&) = delete;

    // Published values.
    const QList<VDLFeedbackEntry>& history() const { return m_history; }
    const QList<VDLFeedbackAttachment>& pending() const { return m_pending; }
    const QString& draft() const { return m_draft; }
    const std::optional<QString>& attachNotice() const { return m_attachNotice; }
    const QList<VDLVideoJob>& videoJobs() const { return m_videoJobs; }
    // The views set these: the composer's text, the banner closed (none),
    // the conversation cleared (followed by saveHistory), a video job.
    void setDraft(const QString& draft);
    void setAttachNotice(const std::optional<QString>& notice);
    void setHistory(const QList<VDLFeedbackEntry>& history);
    void setPending(const QList<VDLFeedbackAttachment>& pending);
    void setVideoJobs(const QList<VDLVideoJob>& jobs);

    // Calls `observer` after every assignment of `property`; until removed.
    std::uint64_t observe(Property property, std::function<void()> observer);
    void remove_observer(std::uint64_t token);

    // Sends the composed message: the trimmed draft with the pending
    // attachments. Nothing happens when both are empty; while a video is
    // compressing only the notice says so.
    void send();
    // Whether the message of `ts` can be sent again (it was sent in this
    // process), and whether it has attachments to leave out.
    bool canRetry(double ts) const;
    bool hasRetryAttachments(double ts) const;
    // Sends the message again as it was, or without its attachments; not
    // while it is on its way.
    void retry(double ts);
    void retryTextOnly(double ts);
    // Copies the message's text and attachments back into the composer (up
    // to six attachments in all); the message stays retryable.
    void backToComposer(double ts);
    // Removes `pending` at `index`; an index out of range does nothing.
    void removeAttachment(qsizetype index);
    // Stores the last 50 entries of the history.
    void saveHistory();

    // Hands the message of `ts` to the outbox, or fails its entry when an
    // attachment is refused.
    void sendEntry(double ts);
    // One update of the outbox ("queued", "failed", "delivered") for the
    // report `ts`.
    void applyDeliveryUpdate(const QString& state, const std::optional<QString>& reason, double ts);
    // For a failure that reads "HTTP 400", "HTTP 413" or "HTTP 415": the
    // message is sent once more without its videos; true when it was.
    bool resendWithoutVideo(const std::optional<QString>& reason, double ts);

    // MARK: attachment intake (VDLFeedbackIntake.cpp)
    // Fills `pending` from files, pictures, artwork, dropped data and
    // dropped links; videos go to a compression job each. At most
    // MaxPending attachments; what is refused or changed on the way is told
    // in attachNotice. Main thread.

    static constexpr std::int64_t VideoBudget = 20'971'520;
    static constexpr qint64 MaxArtworkBytes = 5'242'880;
    // The largest download: the largest attachment the service takes.
    static constexpr qint64 MaxDownloadBytes = 20'971'520;
    static constexpr int MaxDownloadRedirects = 3;

    // A finished compression, as the model takes it.
    struct VideoOutput {
        QUrl url;
        std::int64_t bytes = 0;
        double durationSeconds = 0;
        std::int64_t width = 0, height = 0;
        std::int64_t audioBitsPerSecond = 0;
        std::optional<plat::Image> thumbnail;
    };

    // File types paste and drag take as files; types the attach panel
    // offers beyond images and PDF.
    static const QSet<QString>& acceptedFileExtensions();
    static const QStringList& panelExtraExtensions();
    // The file types the attach panel offers, each once, in this order:
    // pictures, PDF, eps and ai, panelExtraExtensions, then the videos
    // (m4v, mov, mp4). Every extension the intake takes is among them.
    static const QStringList& attachPanelTypes();
    // The file extension for a MIME type (lower-cased first); none for any
    // other or no type.
    static std::optional<QString> extensionForMime(const std::optional<QString>& mime);

    // Each file in order: videos start a compression job, other files are
    // read and converted off the main thread and then added in the order
    // given, within the limit. A file the model made itself (a dropped
    // copy) is removed once read.
    void addFiles(const QList<QUrl>& files);
    // Whether files handed to addFiles are still being read and converted.
    bool isPreparingFiles() const { return m_preparing > 0; }
    void startVideoJob(const QUrl& file);
    void setVideoProgress(const QUuid& job, double fraction);
    // The end of a job: `output` is the compressed file (taken over and
    // removed here), else `error` says why there is none.
    void finishVideoJob(const QUuid& job, const QUrl& source, const std::optional<VideoOutput>& output,
                        const std::optional<VDLAttachError>& error);
    void cancelVideo(const VDLVideoJob& job);
    void addImages(const QList<plat::Image>& images);
    bool addArtwork(const QByteArray& svg, const QString& name);
    void addDroppedData(const QString& name, const std::optional<QString>& mime, const QByteArray& data);

    // How a dropped link's download ended.
    enum class DownloadOutcome {
        Added,       // handed to addDroppedData
        Empty,       // no data
        NotWeb,      // not an http or https address
        Declined,    // plain http, and the user did not confirm it
        Failed,      // a network failure or time-out
        HttpStatus,  // the server answered with an error or an unfollowed redirect
        TooLarge,    // over MaxDownloadBytes
        BadRedirect, // more than MaxDownloadRedirects, or to an address that is not https
    };
    using DownloadDone = std::function<void(DownloadOutcome)>;
    // Fetches a dropped link: https, or http after the user confirmed it;
    // at most MaxDownloadBytes, 60 s, MaxDownloadRedirects redirects each to
    // https, no cookies and no credentials. `done` (main thread) says how it
    // ended.
    void downloadDropped(const QUrl& url, DownloadDone done = {});
    // Asked before a plain-http link is fetched; without it such links are
    // refused. The feedback window sets it to ask the user.
    void setConfirmPlainHttp(std::function<bool(const QUrl&)> confirm) {
        m_confirmPlainHttp = std::move(confirm);
    }

    // The pasteboard's file URLs whose extension is accepted.
    static QList<QUrl> fileURLs(const plat::Pasteboard& pasteboard);
    // Takes files, else SVG artwork, else pictures from the pasteboard;
    // whether something was taken (files handed on count as taken).
    bool pasteFromPasteboard();
    bool pasteFrom(const plat::Pasteboard& pasteboard);
    // The items of a drop, each by the first rule that takes it: SVG
    // artwork, file URLs, movies, pictures, web links. Whether any was
    // taken.
    bool handleDrop(const plat::Pasteboard& drop);

    // The HTTPS client of downloads; tests trust their own server here.
    static std::shared_ptr<plat::URLSession> downloadSession();
    static void setDownloadTrustedRootsForTesting(const QByteArray& pem);

    // MARK: attachment conversion (VDLFeedbackConversion.cpp)
    // Turns one file, or one image, into attachments the service takes, with
    // a note on each saying what was done to it. Pure apart from reading the
    // file; any thread.

    // The largest attachment of an image type the service takes.
    static constexpr qint64 MaxImageBytes = 5'242'880;
    // Files larger than this are not read at all (a picture or an archive
    // of them could not come within MaxImageBytes in any useful way).
    static constexpr qint64 MaxReadBytes = 64LL * 1024 * 1024;

    struct Encoding {
        QByteArray data;
        QString mime; // "image/png" or "image/jpeg"
        std::optional<QString> note;
    };
    using Prepared = std::variant<QList<VDLFeedbackAttachment>, VDLAttachError>;
    using PreparedOne = std::variant<VDLFeedbackAttachment, VDLAttachError>;

    // Image types sent as they are, by lower-case extension.
    static const QMap<QString, QString>& imageMimeByExtension();
    // Raster formats converted to PNG or JPEG.
    static const QSet<QString>& convertibleImageExtensions();
    // The JPEG scales tried, in order.
    static const QList<double>& jpegScales();

    // An image file through prepareImage; any other file as a picture of it
    // (when one can be drawn) and the file itself zipped.
    static Prepared prepareFile(const QUrl& file);
    // A file whose extension is in imageMimeByExtension or
    // convertibleImageExtensions.
    static PreparedOne prepareImage(const QUrl& file);
    // The bytes zipped as one entry `name`, as an archive attachment.
    static PreparedOne zipOriginal(const QString& name, const QByteArray& bytes,
                                   const std::optional<plat::Image>& preview);
    // PNG when that fits MaxImageBytes, else JPEG (factor 0.8) at the first
    // of jpegScales that fits; none when nothing fits or nothing is drawn.
    static std::optional<Encoding> encodeToFit(const plat::Image& image);
    // The image drawn at `scale` into an RGBA bitmap.
    static plat::Image rasterize(const plat::Image& image, double scale);
    // A byte count as sizes are shown (decimal units: 5,242,880 is "5.2 MB").
    static QString sizeText(qint64 bytes);

    // Whether the report `ts` is with the outbox and not yet settled.
    bool isInFlight(double ts) const { return m_inFlight.count(ts) != 0; }
    double lastTs() const { return m_lastTs; }
    // The entry of `ts`; none when the history has none.
    std::optional<VDLFeedbackEntry> entry(double ts) const;
    // The reason of a refused attachment, as the entry shows it.
    static QString attachmentRejectedText();

private:
    explicit VDLFeedbackChatVM(std::shared_ptr<VDLFeedbackQueue> outbox);
    void load_history();
    void listen();
    void publish(Property property);
    // The next message's timestamp: now in milliseconds, rising by at least
    // 0.001 from the last.
    double next_timestamp() const;
    VDLFeedbackEntry* find_entry(double ts);

    struct Message {
        QString text;
        QList<VDLFeedbackAttachment> images;
    };

    QList<VDLFeedbackEntry> m_history;
    QList<VDLFeedbackAttachment> m_pending;
    QString m_draft;
    std::optional<QString> m_attachNotice;
    QList<VDLVideoJob> m_videoJobs;

    std::set<double> m_inFlight;
    double m_lastTs = 0;
    std::map<double, Message> m_outbox;

    // Intake.
    struct PreparedFile;
    void applyPrepared(const QList<PreparedFile>& files);
    void limitNotice(QStringList& notices, const QString& fileName) const;
    std::map<QUuid, std::shared_ptr<VDLVideoCompressor>> m_compressors;
    std::map<QUuid, QString> m_jobCopies; // dropped copies a job's compressor reads
    QSet<QString> m_ownCopies;            // files this model wrote, removed once read
    int m_preparing = 0;
    std::shared_ptr<plat::DispatchQueue> m_intake;
    std::function<bool(const QUrl&)> m_confirmPlainHttp;

    std::shared_ptr<VDLFeedbackQueue> m_queue;
    plat::ObserverToken m_updates = 0;
    std::map<std::uint64_t, std::pair<Property, std::function<void()>>> m_observers;
    std::uint64_t m_nextObserver = 1;
};

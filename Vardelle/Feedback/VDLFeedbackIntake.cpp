// Attachment intake: files, pictures, artwork, dropped data and dropped
// links into the composer's pending attachments, and the video jobs.

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/MainThread.h"
#include "Platform/Media/Pictures.h"
#include "Platform/Net/URLSession.h"
#include "Platform/UI/Pasteboard.h"
#include "Vardelle/Feedback/VDLFeedbackChatVM.h"
#include "Vardelle/Feedback/VDLFeedbackDiagnostics.h"
#include "Vardelle/Feedback/VDLFeedbackTemporaryFiles.h"
#include "Vardelle/Feedback/VDLVideoCompressor.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <mutex>

namespace {

// The count in this text is a literal and does not follow MaxPending, so the two have to be
// changed together. A file name or a phrase for the refused thing is put after the dash.
const QString LimitText = QStringLiteral("Only 6 attachments per message — ");

// Lower case, because the extension sets it is looked up in hold lower-case entries: "Photo.PNG"
// gives "png", and a path without a suffix gives an empty string.
QString lower_extension_of(const QString& path) {
    return QFileInfo(path).suffix().toLower();
}

// The name a file is shown under: its last path component.
QString shown_name(const QUrl& file) {
    return QFileInfo(file.toLocalFile()).fileName();
}

QString quoted(const QString& name) {
    return QStringLiteral("“") + name + QStringLiteral("”");
}

// Shared by every model in the process. The mutex guards both the session and the roots it is
// built from, so take it before touching either.
struct DownloadState {
    std::mutex mutex;
    std::shared_ptr<plat::URLSession> session;
    QByteArray trusted_roots;
};

// A function static is built on the first call, and the language makes that first call safe from
// several threads at once.
DownloadState& download_state() {
    static DownloadState state;
    return state;
}

using Outcome = VDLFeedbackChatVM::DownloadOutcome;

// Reports an outcome through the main queue, even when it is known at once, so `done` does not run
// inside the caller's own call. An empty `done` is allowed; handleDrop starts downloads without
// one.
void finish_download(const VDLFeedbackChatVM::DownloadDone& done, Outcome outcome) {
    if (done)
        plat::MainQueue::shared().async([done, outcome] { done(outcome); });
}

// One request of a download; follows up to `redirects_left` redirects, each
// to https only.
void fetch(const QUrl& dropped, const QUrl& url, int redirects_left, std::weak_ptr<VDLFeedbackChatVM> model,
           VDLFeedbackChatVM::DownloadDone done) {
    // `dropped` stays the link the user gave, through all redirects, and serves only for the file
    // name; `url` is the address of this hop. Each hop is a fresh request that calls fetch again
    // with one redirect fewer.
    plat::URLRequest request;
    request.url = url;
    request.timeout_interval = 30;
    VDLFeedbackChatVM::downloadSession()
        ->data_task(
            request,
            [dropped, url, redirects_left, model, done](const std::optional<QByteArray>& data,
                                                        const std::optional<plat::URLResponse>& response,
                                                        const std::optional<plat::Error>& error) {
                // A body over the session's limit, MaxDownloadBytes, is told apart here, so the
                // caller can say that the file is too large instead of that the download failed.
                if (error || !response)
                    return finish_download(done, error && error->code == int(plat::URLError::ResourceTooLarge)
                                                     ? Outcome::TooLarge
                                                     : Outcome::Failed);
                const int status = response->status_code;
                if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
                    // Location may be relative, so it is resolved against this hop's address and
                    // not against the dropped link. A Location of "/b.png" keeps the scheme and
                    // host of `url`.
                    QUrl next = url.resolved(QUrl(QString::fromUtf8(response->header("Location"))));
                    // A redirect could bring in a name and password of its own, so they are taken
                    // out here as downloadDropped does for the first address.
                    next.setUserInfo(QString());
                    // With 2 redirects left at the start, the first two are followed with 1 and
                    // then 0 left, and a third ends as BadRedirect. Plain http is refused here
                    // even if the user agreed to it for the dropped link.
                    if (redirects_left < 1 || !next.isValid() ||
                        next.scheme().toLower() != QLatin1String("https"))
                        return finish_download(done, Outcome::BadRedirect);
                    return fetch(dropped, next, redirects_left - 1, model, done);
                }
                if (status < 200 || status >= 300)
                    return finish_download(done, Outcome::HttpStatus);
                if (!data || data->isEmpty())
                    return finish_download(done, Outcome::Empty);
                std::optional<QString> mime;
                // Parameters after the semicolon are cut off, since extensionForMime compares the
                // bare type: "Image/PNG; q=1" becomes "image/png".
                if (const QByteArray type = response->header("Content-Type"); !type.isEmpty())
                    mime = QString::fromLatin1(type.split(';').front().trimmed()).toLower();
                // Taken from the dropped link, because the last address after redirects may have a
                // name that means nothing to the user. Full decoding turns "%20" back into a
                // space.
                QString name = dropped.fileName(QUrl::FullyDecoded);
                // A name without a dot gives no file type to go by, so a known MIME type replaces
                // the whole name: "photo" sent as image/png becomes "dropped-image.png". With an
                // unknown type the name stays as it was.
                if (name.isEmpty() || !name.contains(u'.'))
                    if (const std::optional<QString> extension = VDLFeedbackChatVM::extensionForMime(mime))
                        name = QStringLiteral("dropped-image.") + *extension;
                // addDroppedData must run on the main thread. The bytes are copied into the
                // closure because `data` is only a reference parameter of this callback. This
                // block already runs on the main queue, so it calls `done` directly and after the
                // data was handed over.
                plat::MainQueue::shared().async([model, name, mime, data = *data, done] {
                    if (const auto self = model.lock())
                        self->addDroppedData(name, mime, data);
                    if (done)
                        done(Outcome::Added);
                });
            })
        ->resume();
}

} // namespace

// One file on its way from addFiles through the intake queue to applyPrepared. The queue fills in
// `prepared`, and the main thread then reads it.
struct VDLFeedbackChatVM::PreparedFile {
    QUrl url;
    bool video = false;
    // True when the file is a temporary copy made by addDroppedData. Whoever holds this entry then
    // has to see that the copy is deleted; a user's own file is left alone.
    bool ownCopy = false;
    std::optional<Prepared> prepared; // files other than videos
};

// The filter for pasted files in fileURLs. Entries are in lower case without a dot, and the video
// extensions are merged in once, on the first call.
const QSet<QString>& VDLFeedbackChatVM::acceptedFileExtensions() {
    static const QSet<QString> extensions = [] {
        QSet<QString> set = {"png",  "jpg",    "jpeg", "gif",      "webp", "svg",  "tiff", "tif",
                             "heic", "heif",   "bmp",  "ico",      "psd",  "jp2",  "pdf",  "eps",
                             "ai",   "sketch", "indd", "afdesign", "cdr",  "idml", "zip"};
        set.unite(VDLFeedbackDiagnostics::video_extensions());
        return set;
    }();
    return extensions;
}

const QStringList& VDLFeedbackChatVM::panelExtraExtensions() {
    static const QStringList extensions = {"ai", "psd", "sketch", "indd", "afdesign", "cdr", "idml", "zip"};
    return extensions;
}

// The order matters to whoever shows the list. A set has no fixed order, so its values are sorted
// before they are added. "ai" comes in twice, by itself and through panelExtraExtensions, and
// removeDuplicates keeps the first.
const QStringList& VDLFeedbackChatVM::attachPanelTypes() {
    static const QStringList types = [] {
        // Pictures first: those sent as they are, then those converted.
        QStringList list = {"png", "jpg", "jpeg", "gif", "webp", "svg"};
        QStringList converted = convertibleImageExtensions().values();
        std::sort(converted.begin(), converted.end());
        list << converted << QStringLiteral("pdf") << QStringLiteral("eps") << QStringLiteral("ai")
             << panelExtraExtensions();
        QStringList videos = VDLFeedbackDiagnostics::video_extensions().values();
        std::sort(videos.begin(), videos.end());
        list << videos;
        list.removeDuplicates();
        return list;
    }();
    return types;
}

// Gives the extension without a dot, or nothing for a missing or unlisted type. Several types may
// share an extension, as image/heic and image/heif both give "heic", so the table cannot be read
// backwards.
std::optional<QString> VDLFeedbackChatVM::extensionForMime(const std::optional<QString>& mime) {
    if (!mime)
        return std::nullopt;
    static const QMap<QString, QString> table = {
        {"image/png", "png"},
        {"image/jpeg", "jpg"},
        {"image/jpg", "jpg"},
        {"image/gif", "gif"},
        {"image/webp", "webp"},
        {"image/svg+xml", "svg"},
        {"image/tiff", "tiff"},
        {"image/heic", "heic"},
        {"image/heif", "heic"},
        {"image/bmp", "bmp"},
        {"application/pdf", "pdf"},
        {"application/postscript", "eps"},
        {"application/illustrator", "ai"},
        {"application/vnd.adobe.illustrator", "ai"},
        {"video/mp4", "mp4"},
        {"video/quicktime", "mov"},
        {"video/x-m4v", "m4v"},
    };
    // The keys are in lower case, so the type is lowered to match: "Image/JPEG" finds "jpg".
    // Parameters such as a charset must be cut off by the caller.
    const auto it = table.constFind(mime->toLower());
    if (it == table.cend())
        return std::nullopt;
    return *it;
}

void VDLFeedbackChatVM::limitNotice(QStringList& notices, const QString& fileName) const {
    notices << LimitText + quoted(fileName) + QStringLiteral(" was not added.");
}

// MARK: files

void VDLFeedbackChatVM::addFiles(const QList<QUrl>& files) {
    // Sorts the files on the main thread, prepares them on the intake queue and comes back to the
    // main thread to add them. It returns before anything is pending, so callers cannot judge
    // success from m_pending right after the call.
    PLAT_ASSERT_MAIN_THREAD("the feedback conversation lives on the main thread");
    QList<PreparedFile> list;
    for (const QUrl& url : files) {
        PreparedFile file;
        file.url = url;
        // The extension alone decides whether a file is a video; its content is not read here.
        file.video =
            VDLFeedbackDiagnostics::video_extensions().contains(lower_extension_of(url.toLocalFile()));
        // Removing the path from the set also tells whether it was there, so the duty to delete
        // the copy moves to this entry exactly once.
        file.ownCopy = m_ownCopies.remove(url.toLocalFile());
        list << file;
    }
    // Made on first use and then kept. Being serial, it finishes one batch before the next, so
    // batches reach the main queue in the order of the calls.
    if (!m_intake)
        m_intake = plat::DispatchQueue::make_serial("com.morvell.note.feedback.intake",
                                                    plat::QualityOfService::user_initiated);
    // Counts batches and not files. It is lowered again in the main-thread block below just before
    // applyPrepared, so it is zero when no batch is under way.
    ++m_preparing;
    // Files are read and converted off the main thread: a large one must not
    // stop the window. The results are added in order on the main thread.
    m_intake->async([weak = weak_from_this(), list]() mutable {
        // Videos are left for startVideoJob, so their own copies must survive this loop. Other
        // copies can go as soon as prepareFile has returned, whether it succeeded or not.
        for (PreparedFile& file : list) {
            if (file.video)
                continue;
            file.prepared = prepareFile(file.url);
            if (file.ownCopy)
                VDLFeedbackTemporaryFiles::removeCopy(file.url.toLocalFile());
        }
        plat::MainQueue::shared().async([weak, list] {
            const auto self = weak.lock();
            if (!self) {
                // With the model gone nothing will start the video jobs, so their copies are
                // deleted here. The copies of the other files were already removed by the loop
                // above.
                for (const PreparedFile& file : list)
                    if (file.video && file.ownCopy)
                        VDLFeedbackTemporaryFiles::removeCopy(file.url.toLocalFile());
                return;
            }
            --self->m_preparing;
            self->applyPrepared(list);
        });
    });
}

// Adds a prepared batch in its given order. Problems are gathered as lines of one notice, and a
// file that fails does not stop those after it; only a full message does.
void VDLFeedbackChatVM::applyPrepared(const QList<PreparedFile>& files) {
    QStringList notices;
    const qsizetype pendingBefore = m_pending.size();
    // Declared outside the loop because the clean-up below goes on from where a full message
    // stopped it.
    qsizetype i = 0;
    for (; i < files.size(); ++i) {
        const PreparedFile& file = files.at(i);
        const QString name = shown_name(file.url);
        // A running video job holds a slot, since it will turn into an attachment. With a limit of
        // 6, four attachments and two jobs already count as full. Only the first file refused is
        // named; the rest of the batch is not looked at.
        if (m_pending.size() + m_videoJobs.size() >= MaxPending) {
            limitNotice(notices, name);
            break;
        }
        if (file.video) {
            // The slot test above is the same one startVideoJob makes, so the job is accepted and
            // is the last in the list. That is how its id is found for m_jobCopies, from which
            // finishVideoJob or cancelVideo later deletes the copy.
            startVideoJob(file.url);
            if (file.ownCopy && !m_videoJobs.isEmpty())
                m_jobCopies[m_videoJobs.back().id] = file.url.toLocalFile();
            continue;
        }
        // `prepared` can be read without a test because the intake queue fills it for every file
        // that is not a video, and videos have already gone on above.
        if (const auto* error = std::get_if<VDLAttachError>(&*file.prepared)) {
            notices << quoted(name) + QStringLiteral(": ") + error->description + u'.';
            continue;
        }
        const auto& made = std::get<QList<VDLFeedbackAttachment>>(*file.prepared);
        // One file can yield several attachments, and they are added all together or not at all.
        // With a limit of 6 and 4 pending, a file that made 3 is refused with "needs 3 slots, 2
        // left", while a later file that made 1 can still be added.
        if (m_pending.size() + made.size() > MaxPending) {
            notices << quoted(name) + QStringLiteral(" needs ") + QString::number(made.size()) +
                           QStringLiteral(" slots, ") + QString::number(MaxPending - m_pending.size()) +
                           QStringLiteral(" left.");
            continue;
        }
        QStringList notes;
        for (const VDLFeedbackAttachment& attachment : made) {
            m_pending << attachment;
            if (attachment.note)
                notes << *attachment.note;
        }
        if (!notes.isEmpty())
            notices << quoted(name) + QStringLiteral(": ") + notes.join(QStringLiteral("; ")) + u'.';
    }
    // Copies of videos that were never looked at.
    for (; i < files.size(); ++i)
        if (files.at(i).video && files.at(i).ownCopy)
            VDLFeedbackTemporaryFiles::removeCopy(files.at(i).url.toLocalFile());
    // Published once for the whole batch, and not at all if no attachment was added.
    if (m_pending.size() != pendingBefore)
        publish(Property::pending);
    // Must come last: startVideoJob sets or clears the notice itself and would wipe out what was
    // gathered. A batch without problems clears the notice left by an earlier one.
    setAttachNotice(notices.isEmpty() ? std::nullopt : std::optional(notices.join(u'\n')));
}

// MARK: video jobs

void VDLFeedbackChatVM::startVideoJob(const QUrl& file) {
    // Lists a job, starts its compressor and returns. The end arrives later in finishVideoJob,
    // which drops the job and, if all went well, adds the attachment.
    PLAT_ASSERT_MAIN_THREAD("the feedback conversation lives on the main thread");
    // The same test as in applyPrepared, repeated so that a direct call keeps the limit too.
    if (m_pending.size() + m_videoJobs.size() >= MaxPending) {
        QStringList notices;
        limitNotice(notices, shown_name(file));
        setAttachNotice(notices.front());
        return;
    }
    VDLVideoJob job;
    job.name = shown_name(file);
    m_videoJobs << job;
    publish(Property::videoJobs);
    setAttachNotice(std::nullopt);
    const std::shared_ptr<VDLVideoCompressor> compressor = VDLVideoCompressor::make();
    // Kept by job id so that cancelVideo can reach the compressor while it runs.
    m_compressors[job.id] = compressor;
    // The callbacks hold the model weakly and the job by its id. The model may then go away during
    // a long compression, and the list may change without leaving a stale reference.
    const std::weak_ptr<VDLFeedbackChatVM> weak = weak_from_this();
    const QUuid id = job.id;
    compressor->compress(
        file, VideoBudget,
        [weak, id](double fraction) {
            if (const auto self = weak.lock())
                self->setVideoProgress(id, fraction);
        },
        [weak, id, file](const VDLVideoCompressor::Result& result) {
            const auto self = weak.lock();
            const auto* made = std::get_if<VDLVideoCompressor::Output>(&result);
            // Nobody is left to take the output file, so it is deleted here. In the normal case
            // finishVideoJob reads and deletes it.
            if (!self) {
                if (made)
                    (void)plat::FileManager::remove_item(made->url.toLocalFile());
                return;
            }
            if (!made)
                return self->finishVideoJob(id, file, std::nullopt, std::get<VDLAttachError>(result));
            VideoOutput output;
            output.url = made->url;
            output.bytes = made->bytes;
            output.durationSeconds = made->durationSeconds;
            output.width = made->plan.width;
            output.height = made->plan.height;
            output.audioBitsPerSecond = made->plan.audioBitsPerSecond;
            output.thumbnail = made->thumbnail;
            self->finishVideoJob(id, file, output, std::nullopt);
        });
}

// Progress that arrives for a job no longer in the list matches nothing and is dropped without
// publishing.
void VDLFeedbackChatVM::setVideoProgress(const QUuid& job, double fraction) {
    for (VDLVideoJob& j : m_videoJobs)
        if (j.id == job) {
            j.progress = fraction;
            publish(Property::videoJobs);
            return;
        }
}

void VDLFeedbackChatVM::finishVideoJob(const QUuid& job, const QUrl& source,
                                       const std::optional<VideoOutput>& output,
                                       const std::optional<VDLAttachError>& error) {
    // The bookkeeping comes first, so each of the early returns below leaves no compressor, copy
    // or listed job behind. `job` is compared by id, and a file that was not an own copy simply
    // has no entry in m_jobCopies.
    m_compressors.erase(job);
    if (const auto copy = m_jobCopies.find(job); copy != m_jobCopies.end()) {
        VDLFeedbackTemporaryFiles::removeCopy(copy->second);
        m_jobCopies.erase(copy);
    }
    // Gives the job's slot back before the limit is tested below, which is why that test looks at
    // m_pending alone.
    m_videoJobs.removeIf([&job](const VDLVideoJob& j) { return j.id == job; });
    publish(Property::videoJobs);
    const QString name = shown_name(source);
    if (!output) {
        setAttachNotice(quoted(name) + QStringLiteral(": ") + (error ? error->description : QString()) +
                        u'.');
        return;
    }
    const QString path = output->url.toLocalFile();
    // A failed read becomes an empty array, which the test below refuses with the same notice as a
    // video the server would not accept. The output file is deleted right after, so the rest works
    // from memory.
    const QByteArray data = plat::FileManager::read_data(path, VideoBudget + 1).value_or(QByteArray());
    (void)plat::FileManager::remove_item(path);
    if (data.isEmpty() ||
        !VDLFeedbackDiagnostics::server_accepts_attachment(QStringLiteral("video/mp4"), data.size())) {
        setAttachNotice(quoted(name) + QStringLiteral(": ") + VDLVideoCompressor::tooLongText(VideoBudget) +
                        u'.');
        return;
    }
    // The list may have filled up while the video was being compressed: addImages and addArtwork
    // compare only m_pending with the limit and do not count running jobs.
    if (m_pending.size() >= MaxPending) {
        QStringList notices;
        limitNotice(notices, name);
        setAttachNotice(notices.front());
        return;
    }
    VDLFeedbackAttachment attachment;
    attachment.name = VDLVideoPlanner::outputName(QUrl::fromLocalFile(name));
    attachment.mime = QStringLiteral("video/mp4");
    attachment.data = data;
    attachment.preview = output->thumbnail;
    // Tells the user what was changed, starting for example with "compressed to 1280×720, " and
    // then the size. An audio rate below 1 means the plan has no sound, and that is said too.
    QString note = QStringLiteral("compressed to ") + QString::number(output->width) + QStringLiteral("×") +
                   QString::number(output->height) + QStringLiteral(", ") + sizeText(data.size());
    if (output->audioBitsPerSecond < 1)
        note += QStringLiteral(", audio removed to fit");
    attachment.note = note;
    attachment.isVideo = true;
    attachment.duration = output->durationSeconds;
    m_pending << attachment;
    publish(Property::pending);
    setAttachNotice(std::nullopt);
}

// Each lookup allows for a missing entry, so cancelling a job that has already ended changes
// nothing and publishes nothing. The compressor is told to stop before the copy it reads from is
// deleted.
void VDLFeedbackChatVM::cancelVideo(const VDLVideoJob& job) {
    PLAT_ASSERT_MAIN_THREAD("the feedback conversation lives on the main thread");
    if (const auto it = m_compressors.find(job.id); it != m_compressors.end()) {
        it->second->cancel();
        m_compressors.erase(it);
    }
    if (const auto copy = m_jobCopies.find(job.id); copy != m_jobCopies.end()) {
        VDLFeedbackTemporaryFiles::removeCopy(copy->second);
        m_jobCopies.erase(copy);
    }
    const qsizetype before = m_videoJobs.size();
    m_videoJobs.removeIf([&job](const VDLVideoJob& j) { return j.id == job.id; });
    if (m_videoJobs.size() != before)
        publish(Property::videoJobs);
}

// MARK: pictures, artwork and dropped data

void VDLFeedbackChatVM::addImages(const QList<plat::Image>& images) {
    // Encodes and adds the pictures at once, on the calling thread, so m_pending has its new size
    // on return. pasteFrom relies on that.
    PLAT_ASSERT_MAIN_THREAD("the feedback conversation lives on the main thread");
    QStringList notices;
    const qsizetype before = m_pending.size();
    for (const plat::Image& image : images) {
        if (m_pending.size() >= MaxPending) {
            notices << LimitText + QStringLiteral("extra images were not added.");
            break;
        }
        // A picture that cannot be encoded gets a line in the notice and does not take a slot; the
        // following ones are still tried.
        const std::optional<Encoding> encoding = encodeToFit(image);
        if (!encoding) {
            notices << QStringLiteral("A pasted image could not be encoded.");
            continue;
        }
        VDLFeedbackAttachment attachment;
        // The number is the next position in the list, so with two attachments pending the picture
        // is called screenshot-3. Any encoding other than JPEG is named .png.
        attachment.name =
            QStringLiteral("screenshot-") + QString::number(m_pending.size() + 1) +
            (encoding->mime == QLatin1String("image/jpeg") ? QStringLiteral(".jpg") : QStringLiteral(".png"));
        attachment.mime = encoding->mime;
        attachment.data = encoding->data;
        // The preview is the picture as it was given, not the encoded and possibly reduced one.
        attachment.preview = image;
        attachment.note = encoding->note;
        m_pending << attachment;
    }
    if (m_pending.size() != before)
        publish(Property::pending);
    setAttachNotice(notices.isEmpty() ? std::nullopt : std::optional(notices.join(u'\n')));
}

// Returns true only when the artwork was added. Empty data is refused without a notice, while a
// full message or artwork that is too large sets one.
bool VDLFeedbackChatVM::addArtwork(const QByteArray& svg, const QString& name) {
    if (svg.isEmpty())
        return false;
    if (m_pending.size() >= MaxPending) {
        setAttachNotice(LimitText + QStringLiteral("the dropped artwork was not added."));
        return false;
    }
    // The size in the notice is written out and does not follow MaxArtworkBytes; change both
    // together.
    if (svg.size() > MaxArtworkBytes) {
        setAttachNotice(QStringLiteral("That piece of artwork is too large to attach (over 5 MB)."));
        return false;
    }
    VDLFeedbackAttachment attachment;
    attachment.name = VDLFeedbackTemporaryFiles::safeBaseName(name);
    attachment.mime = QStringLiteral("image/svg+xml");
    attachment.data = svg;
    // The preview is optional: artwork that cannot be decoded here is still attached, only without
    // a picture.
    if (const plat::Image preview = plat::decode_picture(svg); !preview.is_null())
        attachment.preview = preview;
    m_pending << attachment;
    publish(Property::pending);
    setAttachNotice(std::nullopt);
    return true;
}

void VDLFeedbackChatVM::addDroppedData(const QString& name, const std::optional<QString>& mime,
                                       const QByteArray& data) {
    // Writes the data to a temporary file and passes that to addFiles, so dropped bytes get the
    // same checks and conversion as files from disk. The attachment therefore appears later and
    // not on return.
    PLAT_ASSERT_MAIN_THREAD("the feedback conversation lives on the main thread");
    if (data.isEmpty())
        return;
    QString base = VDLFeedbackTemporaryFiles::safeBaseName(name);
    // addFiles tells videos by their extension, so a name without one gets it from the MIME type:
    // "clip" with video/mp4 becomes "clip.mp4".
    if (!base.contains(u'.'))
        if (const std::optional<QString> extension = extensionForMime(mime))
            base += u'.' + *extension;
    const plat::Result<QString> copy = VDLFeedbackTemporaryFiles::writeCopy(base, data);
    if (!copy)
        return;
    // Must happen before addFiles, which looks the path up in this set to learn that the copy has
    // to be deleted.
    m_ownCopies.insert(copy.value());
    addFiles({QUrl::fromLocalFile(copy.value())});
}

// MARK: dropped links

std::shared_ptr<plat::URLSession> VDLFeedbackChatVM::downloadSession() {
    // The session is made on first use and then shared. The caller gets its own reference, so a
    // request being set up keeps its session even if it is replaced meanwhile.
    DownloadState& state = download_state();
    std::lock_guard lock(state.mutex);
    if (!state.session) {
        plat::URLSessionConfiguration configuration;
        // Redirects are followed here, one by one, to https only.
        configuration.follow_redirects = false;
        // This cap is what makes fetch see ResourceTooLarge. The two timeouts below allow 30
        // seconds for a request and 60 for the whole resource, and each redirect counts as a new
        // request.
        configuration.maximum_response_bytes = MaxDownloadBytes;
        configuration.timeout_interval_for_request = 30;
        configuration.timeout_interval_for_resource = 60;
        configuration.trusted_root_certificates_pem = state.trusted_roots;
        state.session = plat::URLSession::make(configuration);
    }
    return state.session;
}

// The roots are read only when a session is built, so the current one is dropped and the next
// download makes a new one with them.
void VDLFeedbackChatVM::setDownloadTrustedRootsForTesting(const QByteArray& pem) {
    DownloadState& state = download_state();
    std::lock_guard lock(state.mutex);
    state.trusted_roots = pem;
    state.session.reset();
}

// Checks the link before anything is sent and leaves the rest to fetch. The result comes through
// `done`, on the main queue.
void VDLFeedbackChatVM::downloadDropped(const QUrl& url, DownloadDone done) {
    PLAT_ASSERT_MAIN_THREAD("the feedback conversation lives on the main thread");
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return finish_download(done, Outcome::NotWeb);
    // Plain http needs the user's consent. If no question handler is set, the answer counts as no.
    if (scheme == QLatin1String("http") && !(m_confirmPlainHttp && m_confirmPlainHttp(url)))
        return finish_download(done, Outcome::Declined);
    // A name and password in a dropped link are not sent anywhere.
    QUrl clean = url;
    clean.setUserInfo(QString());
    // The link goes along twice: as it was dropped, for the file name, and without its user info,
    // for the request.
    fetch(url, clean, MaxDownloadRedirects, weak_from_this(), std::move(done));
}

// MARK: paste and drop

QList<QUrl> VDLFeedbackChatVM::fileURLs(const plat::Pasteboard& pasteboard) {
    // Keeps the local files whose extension is accepted, in pasteboard order. Other items are
    // passed over silently, so an empty list lets pasteFrom look for artwork and pictures.
    QList<QUrl> files;
    for (const auto& item : pasteboard.pasteboardItems()) {
        const std::optional<QString> text = item->stringForType(plat::PasteboardType::FileURL);
        if (!text)
            continue;
        const QUrl url(text->trimmed());
        if (url.isLocalFile() && acceptedFileExtensions().contains(lower_extension_of(url.toLocalFile())))
            files << url;
    }
    return files;
}

namespace {

// Tries both type names under which SVG may be offered. Empty data counts as absent, so the second
// name still gets its chance.
std::optional<QByteArray> svg_data(const plat::PasteboardItem& item) {
    for (const QString& type : {QStringLiteral("public.svg-image"), QStringLiteral("image/svg+xml")})
        if (std::optional<QByteArray> data = item.dataForType(type); data && !data->isEmpty())
            return data;
    return std::nullopt;
}

// Takes the first of PNG, TIFF and JPEG that has data and decodes; a broken PNG therefore falls
// through to the TIFF of the same item.
std::optional<plat::Image> picture(const plat::PasteboardItem& item) {
    for (const QString& type :
         {plat::PasteboardType::PNG, plat::PasteboardType::TIFF, plat::PasteboardType::JPEG})
        if (const std::optional<QByteArray> data = item.dataForType(type); data && !data->isEmpty())
            if (plat::Image image = plat::decode_picture(*data); !image.is_null())
                return image;
    return std::nullopt;
}

} // namespace

bool VDLFeedbackChatVM::pasteFromPasteboard() {
    return pasteFrom(*plat::Pasteboard::generalPasteboard());
}

bool VDLFeedbackChatVM::pasteFrom(const plat::Pasteboard& pasteboard) {
    PLAT_ASSERT_MAIN_THREAD("the feedback conversation lives on the main thread");
    // Files win over everything else on the pasteboard. The answer is true although they are added
    // later, because addFiles has taken them on.
    if (const QList<QUrl> files = fileURLs(pasteboard); !files.isEmpty()) {
        addFiles(files);
        return true;
    }
    const qsizetype before = m_pending.size();
    const auto items = pasteboard.pasteboardItems();
    // Only the first item with SVG is tried. If it was not added, the search goes on to the
    // pictures, since the same item may offer one as well.
    for (const auto& item : items)
        if (const std::optional<QByteArray> svg = svg_data(*item)) {
            addArtwork(*svg, QStringLiteral("selection-") + QString::number(m_pending.size() + 1) + ".svg");
            if (m_pending.size() > before)
                return true;
            break;
        }
    QList<plat::Image> images;
    for (const auto& item : items)
        if (std::optional<plat::Image> image = picture(*item))
            images << *image;
    addImages(images);
    // Compares sizes because addImages returns nothing: true means at least one attachment was
    // really added.
    return m_pending.size() > before;
}

bool VDLFeedbackChatVM::handleDrop(const plat::Pasteboard& drop) {
    PLAT_ASSERT_MAIN_THREAD("the feedback conversation lives on the main thread");
    // Says whether some item was of a known kind, not whether it was attached. A refused item
    // still counts as taken, and its reason is shown through the notice where there is one.
    bool taken = false;
    for (const auto& item : drop.pasteboardItems()) {
        // Each item is used once, in the first form that fits: artwork, file, movie, picture,
        // link. An item with both a picture and a link is added from the picture without a
        // download.
        if (const std::optional<QByteArray> svg = svg_data(*item)) {
            addArtwork(*svg, QStringLiteral("selection-") + QString::number(m_pending.size() + 1) + ".svg");
            taken = true;
            continue;
        }
        if (const std::optional<QString> file = item->stringForType(plat::PasteboardType::FileURL)) {
            // Taken even when it does not name a file.
            if (const QUrl url(file->trimmed()); url.isLocalFile())
                addFiles({url});
            taken = true;
            continue;
        }
        const QString movie = item->availableTypeFromArray(
            {QStringLiteral("video/mp4"), QStringLiteral("video/quicktime"), QStringLiteral("video/x-m4v")});
        if (!movie.isEmpty()) {
            // The extension is already in the name, so no MIME type is passed on. Data that cannot
            // be had becomes an empty array, which addDroppedData ignores.
            const QString extension = extensionForMime(movie).value_or(QStringLiteral("mp4"));
            addDroppedData(QStringLiteral("recording.") + extension, std::nullopt,
                           item->dataForType(movie).value_or(QByteArray()));
            taken = true;
            continue;
        }
        if (std::optional<plat::Image> image = picture(*item)) {
            addImages({*image});
            taken = true;
            continue;
        }
        if (const std::optional<QString> link = item->stringForType(plat::PasteboardType::URL)) {
            const QUrl url(link->trimmed());
            const QString scheme = url.scheme().toLower();
            // A link of another scheme starts no download, but the item still counts as taken.
            if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
                downloadDropped(url);
            taken = true;
        }
    }
    return taken;
}

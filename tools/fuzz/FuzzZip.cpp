// Zip archives: entries read in memory, and whole archives extracted into
// a folder of their own.
#include "FuzzDriver.h"

#include "Platform/Foundation/Zip.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <minizip/zip.h>

namespace {

const QSet<QString> kNames{QStringLiteral("content.plist"), QStringLiteral("info"), QStringLiteral("a")};

// A file that can't be opened gives the same empty array as an empty file.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A zip written by minizip with the given entries; `declared` other than -1
// makes the first entry a stored one that holds fewer bytes than it declares.
QByteArray minizip_archive(const QList<QPair<QByteArray, QByteArray>>& entries, int method,
                           long declared = -1) {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.zip");
    zipFile zf = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    bool first = true;
    for (const auto& [name, data] : entries) {
        zip_fileinfo zi{};
        if (first && declared >= 0) {
            // The final 1 selects raw mode: minizip stores the bytes as given and takes the size
            // and checksum from the caller at close.
            zipOpenNewFileInZip2(zf, name.constData(), &zi, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1);
            zipWriteInFileInZip(zf, data.constData(), unsigned(data.size()));
            // The checksum covers the data padded with 'w' up to the declared size. With 60 bytes
            // and 100 declared, 40 are added here but never written, so the checksum fits the full
            // 100 bytes and only the length gives the entry away. This needs declared to be no
            // less than the data's size.
            const QByteArray whole = data + QByteArray(int(declared) - data.size(), 'w');
            zipCloseFileInZipRaw64(
                zf, ZPOS64_T(declared),
                crc32(0, reinterpret_cast<const Bytef*>(whole.constData()), uInt(whole.size())));
        } else {
            zipOpenNewFileInZip(zf, name.constData(), &zi, nullptr, 0, nullptr, 0, nullptr, method,
                                Z_DEFAULT_COMPRESSION);
            zipWriteInFileInZip(zf, data.constData(), unsigned(data.size()));
            zipCloseFileInZip(zf);
        }
        first = false;
    }
    // Closing writes the central directory, so the file is a complete archive only after this.
    zipClose(zf, nullptr);
    return read_all(path);
}

} // namespace

// The seeds come from two writers: the platform's own zip_directory, whose seed is left out if it
// fails, and minizip, which also makes the deflated and the cut-short entries.
QList<QByteArray> larkspan_fuzz_seeds() {
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("pkg"));
    for (const char* name : {"content.plist", "info", "other"}) {
        QFile f(dir.filePath(QStringLiteral("pkg/") + QLatin1String(name)));
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray(200, name[0]));
    }
    QList<QByteArray> seeds;
    if (plat::zip_directory(dir.filePath("pkg"), dir.filePath("stored.zip")))
        seeds << read_all(dir.filePath("stored.zip"));
    seeds << minizip_archive({{"content.plist", QByteArray(3000, 'c')}, {"sub/info", "x"}, {"info", "y"}},
                             Z_DEFLATED);
    // Regression seed: a stored entry cut short, once accepted unchecked.
    seeds << minizip_archive({{"a", QByteArray(60, 'w')}}, 0, 100);
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::start(false);
    const QByteArray archive = fuzz_support::bytes(data, size);
    const plat::ZipReadLimits limits{
        .max_entry_bytes = 1 << 20, .max_total_bytes = 4 << 20, .max_entries = 1000};
    (void)plat::unzip_entries(archive, kNames, limits);

    // One folder serves the whole run; in.zip is truncated and written anew for each input.
    static QTemporaryDir dir;
    const QString zip = dir.filePath("in.zip");
    QFile f(zip);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(archive) != archive.size())
        return 0;
    // Closing flushes QFile's buffer, so that unzip, which opens the archive by its path, sees all
    // of it.
    f.close();
    // Files left by the previous input would otherwise mix with this one's. With in.zip and out as
    // the only expected entries, a third one in the folder means that extraction wrote beside out.
    QDir(dir.filePath("out")).removeRecursively();
    (void)plat::unzip(zip, dir.filePath("out"),
                      {.max_entry_bytes = 1 << 20, .max_total_bytes = 4 << 20, .max_entries = 1000});
    // Nothing lands outside the folder given.
    if (QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size() > 2)
        abort();
    return 0;
}

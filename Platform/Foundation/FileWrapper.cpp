/*
 * Loads a file or folder tree into memory as nodes that can be compared, extended and archived,
 * and puts it back on disk. Reading and writing recurse node by node: a read carries one running
 * tally of bytes and entries through the whole tree, and a folder write builds a full copy in a
 * staging folder before renaming it into place. Children come in by construction, by adding or by
 * decoding, and each way reduces the name with safe_path_component before using it as a key.
 * Children are shared pointers, so a filename set through one holder is seen by the others.
 */
#include "Platform/Foundation/FileWrapper.h"

#include "Platform/Foundation/FileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

// Built during static initialization, under the same string that class_name() returns.
const ClassRegistration<FileWrapper> registration(QStringLiteral("plat.FileWrapper"));

Error wrapper_error(FileError code, const QString& text) {
    return Error(QString::fromLatin1(FileErrorDomain), int(code), text);
}

// One instance serves the whole recursion, so the limits apply to the tree and not to each folder.
// `limits` is a reference and must outlive the read.
struct ReadState {
    const FileWrapper::ReadLimits& limits;
    qint64 bytes = 0;
    qsizetype entries = 0;
};

Result<std::shared_ptr<FileWrapper>> read_tree(const QString& path, int depth, ReadState& state) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return wrapper_error(FileError::NotFound, QStringLiteral("Couldn't read “%1”.").arg(path));
    // The root counts as an entry and has depth 0: with max_entries 3, a folder with two files
    // passes and a third file fails. Skipped links are not counted, as they never get here.
    if (++state.entries > state.limits.max_entries || depth > state.limits.max_depth)
        return wrapper_error(FileError::TooLarge, QStringLiteral("“%1” holds too many files.").arg(path));
    const QString name = QFileInfo(path).fileName();
    std::shared_ptr<FileWrapper> wrapper;
    if (S_ISDIR(st.st_mode)) {
        wrapper = FileWrapper::directory();
        Result<QStringList> names = FileManager::contents_of_directory(path);
        if (!names)
            return names.error();
        // Names beginning with "." are already left out of this list, so hidden entries never
        // enter the wrapper.
        for (const QString& child : names.value()) {
            const QString child_path = path + QLatin1Char('/') + child;
            struct stat cst;
            // A link, or a child gone since the listing, is skipped without failing the read. A
            // link given as the root is not skipped: it ends in the "neither a file nor a folder"
            // error.
            if (::lstat(QFile::encodeName(child_path).constData(), &cst) != 0 || S_ISLNK(cst.st_mode))
                continue;
            Result<std::shared_ptr<FileWrapper>> c = read_tree(child_path, depth + 1, state);
            if (!c)
                return c;
            // The key comes from the preferred name the recursive call has just set, and can
            // differ from the name on disk: "a\b" is stored as "b", and a real "b" read after it
            // becomes "2 b".
            wrapper->add_file_wrapper(c.value());
        }
    } else if (S_ISREG(st.st_mode)) {
        // Each file may use only what earlier ones left: with a limit of 100 bytes and 60 already
        // read, a file of 41 is refused as TooLarge.
        Result<QByteArray> data = FileManager::read_data(path, state.limits.max_total_bytes - state.bytes);
        if (!data)
            return data.error();
        state.bytes += data.value().size();
        wrapper = FileWrapper::regular_file(data.value());
    } else {
        return wrapper_error(FileError::Io, QStringLiteral("“%1” is neither a file nor a folder.").arg(path));
    }
    wrapper->set_preferred_filename(name);
    wrapper->set_filename(name);
    return wrapper;
}

// Flushes a folder's entries (names added, renamed or removed) to disk.
bool sync_directory(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The result is kept until the descriptor is closed. write_tree treats false as a failure,
    // while FileWrapper::write ignores it once the swap is done.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Every file and folder of the tree is on disk when this returns, so that a
// folder swapped in afterwards never holds empty or cut files after a crash.
Result<void> write_tree(const FileWrapper& w, const QString& path) {
    if (w.is_regular_file()) {
        // Every byte is checked, and the file is synced: a write that fails
        // part way or at the flush (a full disk) must not pass for a whole
        // file, or the folder swapped in afterwards would replace a good one
        // with a cut one.
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // O_EXCL makes a name that is already there fail with EEXIST instead of being overwritten.
        if (fd < 0)
            return FileManager::error_from_errno(errno, "write", path);
        // The getter returns a copy; binding it to this reference keeps it alive, and `p` valid,
        // until the block ends.
        const QByteArray& data = w.regular_file_contents();
        const char* p = data.constData();
        qsizetype left = data.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, p, size_t(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                // Saved first, because close() may overwrite errno.
                const int err = errno;
                ::close(fd);
                return FileManager::error_from_errno(err, "write", path);
            }
            // A write may take only part: of 10000 bytes it may accept 4096, and the loop goes on
            // with the remaining 5904. An interrupted call moves neither `p` nor `left`.
            p += n;
            left -= n;
        }
        if (::fsync(fd) != 0) {
            const int err = errno;
            ::close(fd);
            return FileManager::error_from_errno(err, "write", path);
        }
        if (::close(fd) != 0)
            return FileManager::error_from_errno(errno, "write", path);
        return {};
    }
    if (Result<void> made = FileManager::create_directory(path); !made)
        return made;
    const auto children = w.file_wrappers();
    for (auto it = children.cbegin(); it != children.cend(); ++it) {
        if (Result<void> r = write_tree(*it.value(), path + QLatin1Char('/') + safe_path_component(it.key()));
            !r)
            return r;
    }
    // Synced after the children, so that the flush covers all the names they added to this folder.
    if (!sync_directory(path))
        return wrapper_error(FileError::Io, QStringLiteral("Couldn't write “%1”.").arg(path));
    return {};
}

} // namespace

// The order of the steps matters. For "docs/..my\x01file.txt" the separator leaves
// "..my\x01file.txt", the filter "..myfile.txt" and the dot step "myfile.txt".
QString safe_path_component(const QString& name) {
    QString last = name;
    // lastIndexOf gives -1 for a separator that is absent, so the larger index is the last
    // separator of either kind. A name that ends in one leaves nothing and becomes "untitled".
    const qsizetype cut = std::max(last.lastIndexOf(QLatin1Char('/')), last.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        last = last.mid(cut + 1);
    QString clean;
    // Control characters go before the dots are counted; otherwise one placed in front of ".."
    // would hide the dots from the next step.
    for (QChar c : last)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F)
            clean += c;
    qsizetype dots = 0;
    while (dots < clean.size() && clean[dots] == QLatin1Char('.'))
        ++dots;
    clean = clean.mid(dots);
    // The limit is in UTF-8 bytes but the cut is in UTF-16 units: 200 letters "é" take 400 bytes
    // and are cut to 127, or 254 bytes. A surrogate pair goes as a whole, so no half character
    // stays behind.
    while (clean.toUtf8().size() > 255)
        clean.chop(clean.size() >= 2 && clean[clean.size() - 1].isLowSurrogate() ? 2 : 1);
    return clean.isEmpty() ? QStringLiteral("untitled") : clean;
}

FileWrapper::FileWrapper() = default;

std::shared_ptr<FileWrapper> FileWrapper::regular_file(const QByteArray& contents,
                                                       const QString& preferred_filename) {
    auto w = std::make_shared<FileWrapper>();
    w->m_contents = contents;
    w->m_preferred = preferred_filename;
    return w;
}

std::shared_ptr<FileWrapper>
FileWrapper::directory(const QMap<QString, std::shared_ptr<FileWrapper>>& children) {
    auto w = std::make_shared<FileWrapper>();
    w->m_kind = Kind::Directory;
    // Null children are dropped. Keys that reduce to the same name are not numbered here: of "a/x"
    // and "b/x", the later in map order, "b/x", is kept as "x".
    for (auto it = children.cbegin(); it != children.cend(); ++it) {
        if (!it.value())
            continue;
        const QString name = safe_path_component(it.key());
        it.value()->set_filename(name);
        if (it.value()->preferred_filename().isEmpty())
            it.value()->set_preferred_filename(name);
        w->m_children.insert(name, it.value());
    }
    return w;
}

Result<std::shared_ptr<FileWrapper>> FileWrapper::read(const QString& path, const ReadLimits& limits) {
    ReadState state{limits};
    // Cleaning drops a trailing "/", which would otherwise leave the root's file name empty.
    return read_tree(QDir::cleanPath(path), 0, state);
}

// The wrapper's own filename is not compared; for children the map key, which must match, stands
// in for it.
bool FileWrapper::is_equal(const Object& other) const {
    auto* o = dynamic_cast<const FileWrapper*>(&other);
    if (!o || o->m_kind != m_kind || o->m_preferred != m_preferred || o->m_contents != m_contents ||
        o->m_children.size() != m_children.size())
        return false;
    for (auto it = m_children.cbegin(); it != m_children.cend(); ++it) {
        const auto theirs = o->m_children.value(it.key());
        if (!theirs || !it.value()->is_equal(*theirs))
            return false;
    }
    return true;
}

QString FileWrapper::add_file_wrapper(const std::shared_ptr<FileWrapper>& child) {
    if (!child || m_kind != Kind::Directory)
        return {};
    const QString base = safe_path_component(child->preferred_filename());
    QString name = base;
    // The number goes in front, so the extension survives: a second "photo.png" becomes "2
    // photo.png", a third "3 photo.png". `base` is filled in last, so a "%1" inside it is left as
    // text.
    for (int n = 2; m_children.contains(name); ++n)
        name = QStringLiteral("%1 %2").arg(n).arg(base);
    child->set_filename(name);
    m_children.insert(name, child);
    return name;
}

QString FileWrapper::add_regular_file(const QByteArray& contents, const QString& preferred_filename) {
    return add_file_wrapper(regular_file(contents, preferred_filename));
}

Result<void> FileWrapper::write(const QString& path) const {
    if (is_regular_file())
        return FileManager::write_data_atomically(path, m_contents);
    const QString target = QDir::cleanPath(path);
    const QString parent = QFileInfo(target).absolutePath();
    if (Result<void> made = FileManager::create_directory(parent); !made)
        return made;
    // Staging sits in the target's parent because rename() can't cross file systems. The leading
    // dot keeps it out of folder listings, and its destructor removes whatever is left on every
    // return, including a half-built tree.
    QTemporaryDir staging(parent + QStringLiteral("/.") + QFileInfo(target).fileName() +
                          QStringLiteral(".new-XXXXXX"));
    if (!staging.isValid()) {
        Error failed = wrapper_error(FileError::Io, QStringLiteral("Couldn't write “%1”.").arg(target));
        // When access() refuses, it has just set errno, which lets the cause name the read-only
        // folder; otherwise Qt's own text is used.
        add_cause(failed, ::access(QFile::encodeName(parent).constData(), W_OK) != 0
                              ? FileManager::cause_of_failure(errno, target)
                              : staging.errorString());
        return failed;
    }
    const QString built = staging.path() + QStringLiteral("/tree");
    if (Result<void> r = write_tree(*this, built); !r)
        return r;
    // rename() can't replace a folder that has contents, so the old item is moved aside first.
    // exists() doesn't follow links, so a link at the target is moved itself, not what it points
    // to.
    if (FileManager::exists(target)) {
        const QString old = staging.path() + QStringLiteral("/old");
        if (Result<void> r = FileManager::replace_item(old, target); !r)
            return r;
        if (Result<void> r = FileManager::replace_item(target, built); !r) {
            (void)FileManager::replace_item(target, old); // put the old one back
            // The error is that of the failed swap, whether or not putting the old item back
            // worked.
            return r;
        }
        (void)sync_directory(parent); // the swap itself reaches the disk
        return {};                    // the old tree goes with the staging folder
    }
    if (Result<void> r = FileManager::replace_item(target, built); !r)
        return r;
    (void)sync_directory(parent);
    // A failed sync of the parent is not reported, since the new tree is already in place.
    return {};
}

void FileWrapper::encodeWithCoder(Coder& coder) const {
    coder.encode_string(QStringLiteral("preferred_filename"), m_preferred);
    coder.encode_string(QStringLiteral("filename"), m_filename);
    if (is_regular_file()) {
        coder.encode_data(QStringLiteral("contents"), m_contents);
        return;
    }
    ValueMap children;
    for (auto it = m_children.cbegin(); it != m_children.cend(); ++it)
        children.insert(it.key(), Value(it.value()));
    // Encoded even for an empty folder: decoding tells a folder from a file by the presence of
    // this key alone.
    coder.encode_dictionary(QStringLiteral("children"), children);
}

bool FileWrapper::initWithCoder(Coder& coder) {
    // A damaged archive could make a folder its own descendant; the folders
    // still being decoded on this thread are its ancestors.
    thread_local std::vector<const FileWrapper*> decoding;
    // Push and pop must stay paired, or a stale pointer would remain on this thread's list and
    // later decodes would be checked against it.
    decoding.push_back(this);
    const bool ok = decode_contents(coder, decoding);
    decoding.pop_back();
    return ok;
}

bool FileWrapper::decode_contents(Coder& coder, const std::vector<const FileWrapper*>& ancestors) {
    m_preferred = coder.decode_string(QStringLiteral("preferred_filename"));
    m_filename = coder.decode_string(QStringLiteral("filename"));
    if (!coder.contains_value(QStringLiteral("children"))) {
        m_kind = Kind::Regular;
        m_contents = coder.decode_data(QStringLiteral("contents"));
        return true;
    }
    m_kind = Kind::Directory;
    const ValueMap children = coder.decode_dictionary(QStringLiteral("children"));
    for (auto it = children.cbegin(); it != children.cend(); ++it) {
        auto child = it.value().to_object_as<FileWrapper>();
        // Compared by address: if A holds B and B's child is A again, the list is A, B and the
        // decode fails. Such a loop would make write_tree recurse without end. One wrapper held by
        // two siblings is no ancestor, so it passes.
        if (!child || std::find(ancestors.begin(), ancestors.end(), child.get()) != ancestors.end())
            return false;
        // Keys from an archive are reduced again here, as they may not have been written by this
        // class.
        m_children.insert(safe_path_component(it.key()), child);
    }
    return true;
}

} // namespace plat

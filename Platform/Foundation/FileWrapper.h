#pragma once

#include "Platform/Foundation/Coder.h"
#include "Platform/Foundation/Error.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <memory>
#include <vector>

namespace plat {

// A name reduced to one safe path component: its last component after any
// "/" or "\", without control characters and leading dots, at most 255 UTF-8
// bytes; "untitled" when nothing is left. Every name taken from a wrapper
// (which may come from an imported or synced file) passes through this
// before it becomes part of a path.
QString safe_path_component(const QString& name);

// A file or a folder held in memory: a regular file (its bytes) or a
// directory (its children by name). Archivable under "plat.FileWrapper", so
// attachments can code the file they hold.
class FileWrapper final : public Object, public Coding {
public:
    enum class Kind { Regular, Directory };

    struct ReadLimits {
        qint64 max_total_bytes = 1LL << 30;
        qsizetype max_entries = 100000;
        int max_depth = 64;
    };

    static std::shared_ptr<FileWrapper> regular_file(const QByteArray& contents,
                                                     const QString& preferred_filename = {});
    static std::shared_ptr<FileWrapper>
    directory(const QMap<QString, std::shared_ptr<FileWrapper>>& children = {});
    // Reads a file or a folder tree now (links are skipped); the wrapper's
    // file name and preferred file name are the path's last component.
    static Result<std::shared_ptr<FileWrapper>> read(const QString& path, const ReadLimits& limits);
    static Result<std::shared_ptr<FileWrapper>> read(const QString& path) { return read(path, ReadLimits{}); }

    FileWrapper(); // an empty regular file; for the class registry
    QString class_name() const override { return QStringLiteral("plat.FileWrapper"); }
    bool is_equal(const Object& other) const override;

    Kind kind() const { return m_kind; }
    bool is_regular_file() const { return m_kind == Kind::Regular; }
    bool is_directory() const { return m_kind == Kind::Directory; }

    QString preferred_filename() const { return m_preferred; }
    void set_preferred_filename(const QString& name) { m_preferred = name; }
    QString filename() const { return m_filename; }
    void set_filename(const QString& name) { m_filename = name; }

    QByteArray regular_file_contents() const { return m_contents; }
    QMap<QString, std::shared_ptr<FileWrapper>> file_wrappers() const { return m_children; }
    // Adds a child under its preferred name made safe, numbered ("2 name")
    // when taken; answers the name used. Only for directories.
    QString add_file_wrapper(const std::shared_ptr<FileWrapper>& child);
    QString add_regular_file(const QByteArray& contents, const QString& preferred_filename);
    void remove_file_wrapper(const QString& name) { m_children.remove(name); }

    // Writes the wrapper at `path`. A regular file is written atomically; a
    // directory is built beside `path` and then swapped in, so the old one
    // stays whole until the new one is complete.
    Result<void> write(const QString& path) const;

    void encodeWithCoder(Coder& coder) const override;
    bool initWithCoder(Coder& coder) override;

private:
    bool decode_contents(Coder& coder, const std::vector<const FileWrapper*>& ancestors);

    Kind m_kind = Kind::Regular;
    QString m_preferred;
    QString m_filename;
    QByteArray m_contents;
    QMap<QString, std::shared_ptr<FileWrapper>> m_children;
};

} // namespace plat

#pragma once

// Helpers of the note package tests: a framework environment of the test's
// own, zips made and listed with minizip directly, and a sample note.

#include "Orvane/Core/Objects/KLPInfoObject.h"
#include "Orvane/Core/Objects/KLPOutlineObject.h"
#include "Orvane/Core/Objects/KLPPreferenceObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Utils/KLPConst.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Text/TextStorage.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "tests/Orvane/Support/ModelObjects.h"
#include "tests/Support/ResultAssertions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>

namespace package_test {

using Entries = QList<QPair<QString, QByteArray>>;

// LARKSPAN_HOME and the framework's folders in a temporary folder, with the
// application's versioning value 1, for the life of each test.
class PackageTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;

    void SetUp() override {
        qputenv("LARKSPAN_HOME", QFile::encodeName(tmp.filePath("home")));
        KLPConstConfig config;
        config.base_path = tmp.filePath("base");
        config.app_name = "Larkspan";
        config.environment = 1;
        config.versioning = 1;
        plat::Error error;
        ASSERT_TRUE(KLPConst::shared().InitializeConst(config, &error)) << error.description.toStdString();
    }
    void TearDown() override { qunsetenv("LARKSPAN_HOME"); }

    static QStringList zip_folder_contents() {
        return QDir(KLPConst::shared().zip_path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

inline QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void write_file(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// A zip of the entries, deflated, written with minizip itself so that names
// and contents our writer never makes can be tried.
inline QByteArray zip_of(const Entries& entries) {
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("z.zip"));
    zipFile zf = zipOpen64(path.constData(), APPEND_STATUS_CREATE);
    EXPECT_TRUE(zf);
    for (const auto& [name, data] : entries) {
        zip_fileinfo zi{};
        EXPECT_EQ(zipOpenNewFileInZip64(zf, name.toUtf8().constData(), &zi, nullptr, 0, nullptr, 0, nullptr,
                                        Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0),
                  ZIP_OK);
        zipWriteInFileInZip(zf, data.constData(), unsigned(data.size()));
        zipCloseFileInZip(zf);
    }
    zipClose(zf, nullptr);
    return read_file(dir.filePath("z.zip"));
}

struct ZipEntry {
    QString name;
    int method; // 0 stored, 8 deflated
    QByteArray data;
};

// Every entry of a zip, in archive order, read with minizip itself.
inline QList<ZipEntry> zip_listing(const QByteArray& zip) {
    QTemporaryDir dir;
    const QString path = dir.filePath("z.zip");
    write_file(path, zip);
    QList<ZipEntry> listing;
    unzFile uf = unzOpen64(QFile::encodeName(path).constData());
    if (!uf)
        return listing;
    for (int rc = unzGoToFirstFile(uf); rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
        unz_file_info64 info;
        char name[512];
        unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        QByteArray data(qsizetype(info.uncompressed_size), '\0');
        unzOpenCurrentFile(uf);
        unzReadCurrentFile(uf, data.data(), unsigned(data.size()));
        unzCloseCurrentFile(uf);
        listing.append({QString::fromUtf8(name), int(info.compression_method), data});
    }
    unzClose(uf);
    return listing;
}

inline QStringList names_of(const QList<ZipEntry>& listing) {
    QStringList names;
    for (const ZipEntry& e : listing)
        names.append(e.name);
    names.sort();
    return names;
}

inline QByteArray archive_of(const plat::Value& root) {
    plat::Result<QByteArray> data = plat::archived_data(root);
    EXPECT_OK(data);
    return data.ok() ? data.value() : QByteArray();
}

// A note with a heading, a tag, find highlighting over "some", a blue
// colour and a locked, published info record.
struct SampleNote {
    std::shared_ptr<KLPOutlineObject> heading = make_heading("Title");
    std::shared_ptr<KLPTagObject> tag = make_tag("#work", 1);
    std::shared_ptr<KLPBaseDocumentController> controller = KLPMacDocumentController::create(nullptr);

    SampleNote() {
        auto storage = std::make_shared<plat::TextStorage>("Title\nsome #work text");
        storage->addAttribute("custom_heading", heading->okey_value(), {0, 5});
        storage->addAttribute("ios_temp_search", 1, {6, 4});
        storage->addAttribute("custom_tag", tag->okey_value(), {11, 5});
        controller->doc_assign_text_storage(storage);
        auto root = KLPOutlineObject::Root();
        root->add_children(heading);
        controller->doc_assign_root_outline_obj(root);
        controller->doc_assign_tags({tag});
        controller->doc_preference()->setColor_code("blue");
        controller->doc_preference()->setVersion(0);
        controller->doc_info()->setLocked(true);
        controller->doc_info()->setDoc_web_guid("page");
    }

    // The text as it must be saved: without the find highlighting.
    plat::AttributedString saved_text() const {
        plat::MutableAttributedString text(*controller->doc_text_storage());
        text.removeAttribute("ios_temp_search", {0, text.length()});
        return text;
    }
};

} // namespace package_test

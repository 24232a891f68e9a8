/*
 * Runs the folder helpers and the file wrapper export against real temporary directories, then
 * checks the collection helpers and PNG conversion on in-memory data. QTemporaryDir removes its
 * folder when it goes out of scope, so each file test cleans up after itself. Failures are checked
 * through both the return value and the error object passed in.
 */
#include "Orvane/Core/Utils/FileUtilities.h"
#include "Orvane/Core/Utils/CollectionUtilities.h"

#include "Platform/Foundation/FileWrapper.h"
#include "tests/Support/ResultAssertions.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(FileUtilitiesTest, FolderOperations) {
    QTemporaryDir root;
    const QString deep = root.filePath("a/b/c");
    plat::Error error;
    // None of a, a/b or a/b/c exists yet, so the missing parents have to be created too.
    EXPECT_TRUE(utilCreateFolder(deep, &error));
    EXPECT_TRUE(QFileInfo(deep).isDir());
    QFile(deep + "/file").open(QIODevice::WriteOnly);
    QFile(deep + "/.hidden").open(QIODevice::WriteOnly);
    // The listing gives full paths and leaves out the hidden file.
    EXPECT_EQ(utilListFolder(deep), QStringList({deep + "/file"}));

    EXPECT_TRUE(utilDeleteCreateFolder(deep, &error));
    // QDir::Hidden is needed here: without it a leftover .hidden would not count and the folder
    // would look empty.
    EXPECT_TRUE(QDir(deep).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_TRUE(utilDeleteFolder(root.filePath("a"), &error));
    EXPECT_FALSE(QFileInfo::exists(deep));
    EXPECT_TRUE(utilDeleteFolder(root.filePath("missing"), &error)) << "nothing there is success";

    EXPECT_TRUE(utilListFolder(root.filePath("missing"), &error).isEmpty());
    // An empty list alone cannot tell a missing folder from an empty one, so the error code has
    // to.
    EXPECT_NE(error.code, 0);
}

TEST(FileUtilitiesTest, WrappersGoToTheTemporaryFolderUnderASafeName) {
    QTemporaryDir home;
    qputenv("LARKSPAN_HOME", home.path().toUtf8());
    auto wrapper = plat::FileWrapper::regular_file("hello", "../../escape.txt");
    // The name is reported unchanged; only the path written to disk drops the "..".
    EXPECT_EQ(util_name(*wrapper), "../../escape.txt");
    const QString first = util_url_for_filewrapper(*wrapper);
    const QString second = util_url_for_filewrapper(*wrapper);
    // Unset before the first ASSERT, because a failing ASSERT returns at once and would leave the
    // variable set for later tests in this process.
    qunsetenv("LARKSPAN_HOME");
    ASSERT_FALSE(first.isEmpty());
    EXPECT_TRUE(first.startsWith(home.path())) << first.toStdString();
    EXPECT_FALSE(first.contains(".."));
    EXPECT_NE(first, second) << "a second write takes a free name";
    QFile f(first);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "hello");

    EXPECT_EQ(util_name(*plat::FileWrapper::regular_file("x", "")), "Unknown");
}

TEST(CollectionUtilitiesTest, UniqueAndSort) {
    // Only the size is checked, for the distinct values 1, 2 and 3, so no order is promised.
    EXPECT_EQ(utilUnique(std::vector<int>{3, 1, 3, 2, 1}).size(), 3u);
    struct Item {
        QString name;
        int rank;
    };
    const std::vector<Item> items = {{"a", 2}, {"b", 1}, {"a", 5}};
    const auto unique = utilUnique(items, [](const Item& i) { return i.name; });
    ASSERT_EQ(unique.size(), 2u);
    // Looked up by name because the order of the result is not relied on. The "a" of rank 5 has
    // replaced the one of rank 2.
    const auto a = std::find_if(unique.begin(), unique.end(), [](const Item& i) { return i.name == "a"; });
    EXPECT_EQ(a->rank, 5) << "the last one met wins";

    const auto asc = utilSort(
        items, [](const Item& i) { return i.rank; }, true);
    EXPECT_EQ(asc.front().rank, 1);
    const auto desc = utilSort(
        items, [](const Item& i) { return i.rank; }, false);
    EXPECT_EQ(desc.front().rank, 5);
}

TEST(CollectionUtilitiesTest, ImageAsPng) {
    QByteArray png;
    {
        // Encodes a tiny image in memory, so the test needs no image file on disk.
        QImage img(2, 2, QImage::Format_ARGB32);
        img.fill(Qt::red);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        img.save(&buffer, "PNG");
    }
    const auto image = plat::Image::from_data(png);
    ASSERT_OK(image);
    const auto data = util_data_image(image.value());
    ASSERT_TRUE(data);
    // A PNG stream begins with the byte 0x89 followed by "PNG". The hex escape ends at "P", which
    // is not a hex digit.
    EXPECT_TRUE(data->startsWith("\x89PNG"));
}

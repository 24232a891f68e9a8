/*
 * Points the host facts at a temporary directory tree, fills in its files step by step and checks
 * that missing or malformed ones read as null.
 */
#include "Platform/System/HostInfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
void write(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}
} // namespace

TEST(HostInfoTest, FactsFromTheSystemFiles) {
    QTemporaryDir root;
    plat::HostInfo::set_root_for_testing(root.path());
    EXPECT_TRUE(plat::HostInfo::model().isNull()) << "unreadable facts are absent";
    EXPECT_TRUE(plat::HostInfo::platform_uuid().isNull());

    write(root.filePath("sys/class/dmi/id/product_name"), "Laptop 14,2\n");
    write(root.filePath("etc/machine-id"), "0123456789abcdef0123456789abcdef\n");
    EXPECT_EQ(plat::HostInfo::model(), "Laptop 14,2");
    // The 32 digits are grouped 8-4-4-4-12 and put in capitals.
    EXPECT_EQ(plat::HostInfo::platform_uuid(), "01234567-89AB-CDEF-0123-456789ABCDEF");

    write(root.filePath("etc/machine-id"), "short\n");
    EXPECT_TRUE(plat::HostInfo::platform_uuid().isNull());
    // The root is shared state that outlasts this test, so it is put back.
    plat::HostInfo::set_root_for_testing("/");

    const QStringList version = plat::HostInfo::os_version().split('.');
    EXPECT_EQ(version.size(), 3);
}

#include "Platform/Cloud/SqliteCloudServer.h"

#include "tests/Platform/Cloud/CloudContract.h"

#include <QFileInfo>
#include <QTemporaryDir>

namespace cloud_test {
namespace {

class SqliteFixture : public CloudBackendFixture {
public:
    SqliteFixture() {
        auto opened = SqliteCloudServer::open(folder.filePath(QStringLiteral("sync/cloud.db")));
        EXPECT_TRUE(opened.ok());
        if (opened)
            server = opened.value();
    }
    std::shared_ptr<CloudBackend> client(const QString& user) override { return server->connect(user); }
    CloudServerAdmin& admin() override { return *server; }
    bool shares_supported() const override { return false; }

    QTemporaryDir folder;
    std::shared_ptr<SqliteCloudServer> server;
};

INSTANTIATE_TEST_SUITE_P(SQLite, CloudContract,
                         ::testing::Values(CloudBackendFactory{
                             "SQLite",
                             [] { return std::unique_ptr<CloudBackendFixture>(new SqliteFixture()); }}));

} // namespace
} // namespace cloud_test

#pragma once

// The contract every cloud backend keeps, as one parameterised suite. A
// backend joins by instantiating it with a factory of its own:
//
//   INSTANTIATE_TEST_SUITE_P(SQLite, CloudContract,
//                            ::testing::Values(CloudBackendFactory{"SQLite", make_sqlite_fixture}));
//
// Each test gets a fresh server from the factory.

#include "tests/Platform/Cloud/CloudTestSupport.h"

#include <functional>
#include <memory>

namespace cloud_test {

// A fresh server of one backend: clients signed in as users, and its
// administrative side.
class CloudBackendFixture {
public:
    virtual ~CloudBackendFixture() = default;
    virtual std::shared_ptr<plat::CloudBackend> client(const QString& user_record_name) = 0;
    virtual plat::CloudServerAdmin& admin() = 0;
    // Why the backend's server can't run here (its programs are not
    // installed): every case skips and says so. Empty when it runs.
    virtual QString unavailable() const { return {}; }
};

struct CloudBackendFactory {
    const char* name;
    std::function<std::unique_ptr<CloudBackendFixture>()> make;
};

inline void PrintTo(const CloudBackendFactory& factory, std::ostream* os) {
    *os << factory.name;
}

class CloudContract : public ::testing::TestWithParam<CloudBackendFactory> {
protected:
    void SetUp() override {
        fixture = GetParam().make();
        if (const QString why = fixture->unavailable(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }
    std::unique_ptr<Session> open(const QString& user) {
        return std::make_unique<Session>(fixture->client(user));
    }

    std::unique_ptr<CloudBackendFixture> fixture;
};

} // namespace cloud_test

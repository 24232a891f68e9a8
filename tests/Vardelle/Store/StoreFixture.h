#pragma once

#include "Platform/Foundation/Clock.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/StoreQueues.h"
#include "Vardelle/Store/VardelleModel.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Store/StoreTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vardelle_test {

// The note store's model over a file in a fresh folder, on queues that run
// only when the test drains them, with a manual clock. The stack is the
// default stack while the test runs.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        app_log().clear();
        ASSERT_TRUE(dir.isValid());
        stack = plat::DataStack::create(vardelle_model(), queues);
        auto added = stack->add_storage_sync({dir.filePath(QStringLiteral("Database/Vardelle.sqlite"))});
        ASSERT_OK(added);
        plat::DataStack::set_default_stack(stack);
    }
    void TearDown() override { plat::DataStack::set_default_stack(nullptr); }

    plat::ManualClock clock{1'700'000'000};
    plat::ScopedClock scoped_clock{clock};
    QTemporaryDir dir;
    std::shared_ptr<plat::ManualStoreQueues> queues = std::make_shared<plat::ManualStoreQueues>();
    std::shared_ptr<plat::DataStack> stack;
};

} // namespace vardelle_test

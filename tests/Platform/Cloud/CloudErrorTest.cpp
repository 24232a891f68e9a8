#include "Platform/Cloud/CloudError.h"

#include "tests/Support/ResultAssertions.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

using namespace plat;

// A failed cloud result must say why in the test's output: the code, the
// description and each failed item's own error.
TEST(CloudErrorTest, FailedResultsNameTheirErrorsInAssertions) {
    CloudError error =
        CloudError::make(CloudErrorCode::partial_failure, QStringLiteral("Some items failed."));
    error.partial_errors.push_back(
        {CloudRecordID{"N1", {"Notes"}},
         CloudError::make(CloudErrorCode::server_record_changed, QStringLiteral("The record changed."))});
    const CloudResult<int> failed(error);

    EXPECT_NONFATAL_FAILURE(EXPECT_OK(failed), "Some items failed.");
    EXPECT_NONFATAL_FAILURE(EXPECT_OK(failed),
                            "item: " + CloudError::cloud_domain.toStdString() + " 14: The record changed.");
    EXPECT_OK(CloudResult<int>(7));
}

} // namespace

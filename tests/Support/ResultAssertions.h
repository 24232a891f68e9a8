#pragma once

// ASSERT_OK / EXPECT_OK for plat::Result and plat::CloudResult (anything
// with ok() and an error() of type plat::Error or plat::CloudError): a
// failure prints the expression and the error's domain, code and texts (and
// a partial failure's errors item by item), where ASSERT_TRUE(r.ok())
// printed nothing. Include it in each test file that checks results.

#include "Platform/Foundation/Error.h"

#include <gtest/gtest.h>

#include <string>

namespace larkspan_test {

// "domain code: description / failure reason".
inline std::string describe(const plat::Error& error) {
    std::string text = error.domain.toStdString() + ' ' + std::to_string(error.code);
    if (!error.description.isEmpty())
        text += ": " + error.description.toStdString();
    if (!error.failure_reason.isEmpty())
        text += " / " + error.failure_reason.toStdString();
    return text;
}

// The cloud layer's errors, named by shape so that tests of folders below
// Platform/Cloud can include this file: "domain code: description", then
// each failed item's error on a line of its own.
template <class E>
requires requires(const E& e) {
    e.partial_errors.front().error;
}
std::string describe(const E& error) {
    std::string text = error.domain.toStdString() + ' ' + std::to_string(error.code);
    if (!error.description.isEmpty())
        text += ": " + error.description.toStdString();
    for (const auto& item : error.partial_errors)
        text += "\n  item: " + describe(item.error);
    if (error.underlying)
        text += "\n  underlying: " + describe(*error.underlying);
    return text;
}

template <class R> testing::AssertionResult result_is_ok(const char* expression, const R& result) {
    if (result.ok())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << expression << " failed: " << describe(result.error());
}

} // namespace larkspan_test

#define ASSERT_OK(result) ASSERT_PRED_FORMAT1(::larkspan_test::result_is_ok, result)
#define EXPECT_OK(result) EXPECT_PRED_FORMAT1(::larkspan_test::result_is_ok, result)

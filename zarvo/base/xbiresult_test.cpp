/*
 * Pins down what a Result reports with a value, an error or both, and how an Error sums up several
 * steps. One table compares the queries of Result for each combination. Separate tests move the
 * contents out and check the assertions on a missing value and on an error that has not failed.
 * The last table feeds the same steps to keepFirst() and keepLastFailure(), so that their
 * difference shows side by side.
 */
#include "zarvo/base/xbiresult.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zarvo {
namespace {

const Error kWarning = Error::FromReturn({1, 2079, "XBGET"});  // XBRC_TRUNCATED_MSG_ACCEPTED
const Error kFailure = Error::FromReturn({2, 2033, "XBGET"});  // XBRC_NO_MSG_AVAILABLE

TEST(ResultTest, ValueErrorOrBoth) {
  struct Case {
    const char* what;
    Result<int32_t> r;
    bool ok, failed, hasValue;
    int32_t valueOr;
    Error err;
  };
  const Case cases[] = {
      {"a value", Result<int32_t>(7), true, false, true, 7, {}},
      {"a failure", Result<int32_t>(kFailure), false, true, false, -1, kFailure},
      {"a value with a warning", Result<int32_t>(7, kWarning), false, true, true, 7, kWarning},
      {"a value with a failure", Result<int32_t>(9, kFailure), false, true, true, 9, kFailure},
      {"a value with no error", Result<int32_t>(7, Error()), true, false, true, 7, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.r.ok(), c.ok);
    EXPECT_EQ(c.r.failed(), c.failed);
    EXPECT_EQ(c.r.hasValue(), c.hasValue);
    EXPECT_EQ(c.r.valueOr(-1), c.valueOr);
    EXPECT_EQ(c.r.error(), c.err);
    // value() asserts that a value is there, so the row holding only a failure must not reach it.
    if (c.hasValue) {
      EXPECT_EQ(c.r.value(), c.valueOr);
    }
  }
}

TEST(ResultTest, AMoveOnlyValueIsHandedOverWhole) {
  Result<std::unique_ptr<std::string>> r(std::make_unique<std::string>("data"), kWarning);
  // std::move selects the overload that yields an rvalue; a unique_ptr cannot be copied out of an
  // lvalue.
  std::unique_ptr<std::string> taken = std::move(r).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, "data");

  Result<std::vector<int>> names(std::vector<int>{1, 2}, kFailure);
  const Error err = std::move(names).error();
  EXPECT_EQ(err, kFailure);
}

TEST(ResultDeathTest, NoValueIsReadFromAFailure) {
  const Result<int32_t> r(kFailure);
  // The pattern matches the text of the failed assert, so renaming hasValue() means changing it
  // here too.
  EXPECT_DEBUG_DEATH((void)r.value(), "hasValue");
  EXPECT_DEBUG_DEATH((void)Result<int32_t>{Error()}, "failed");
}

TEST(ErrorPolicyTest, FirstAndLastFailureOfStepsThatAllRun) {
  const Error a = Error::Message("a");
  const Error b = Error::Message("b");
  struct Case {
    const char* what;
    std::vector<Error> steps;
    Error first, lastFailure;
  };
  const Case cases[] = {
      {"none", {}, {}, {}},
      {"successes", {Error(), Error()}, {}, {}},
      {"one failure among successes", {Error(), a, Error()}, a, a},
      {"two failures", {a, Error(), b}, a, b},
      {"a warning first", {kWarning, a}, kWarning, a},
      {"a failure, then a success", {b, Error()}, b, b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Error first, last;
    for (const Error& e : c.steps) {
      // For a, success, b the first stays a while the last moves on to b; the success between them
      // resets neither.
      first.keepFirst(e);
      last.keepLastFailure(e);
    }
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.lastFailure);
  }
}

}  // namespace
}  // namespace zarvo

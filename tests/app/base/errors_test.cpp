/*
 * Checks that error_kind() goes by the object's own type and falls back to "error".
 */
#include "app/base/errors.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace corvale {
namespace {

TEST(Errors, AFailuresKindIsItsOwnAndErrorForAForeignOne) {
  EXPECT_EQ(error_kind(Error("plain")), "error");
  EXPECT_EQ(error_kind(FileError("cannot write")), "file_error");
  EXPECT_EQ(error_kind(ValueError("bad number")), "value_error");
  // Binding the temporary to a const reference keeps it alive until the test ends.
  const std::exception& derived = TimeoutError("no reply");
  EXPECT_EQ(error_kind(derived), "timeout") << "the most derived kind, whatever the reference's type";
  EXPECT_EQ(error_kind(std::out_of_range("index")), "error");
}

}  // namespace
}  // namespace corvale

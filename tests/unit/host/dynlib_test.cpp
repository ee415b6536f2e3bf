#include "host/dynlib.hpp"

#include <gtest/gtest.h>

namespace quol::host::dynlib {
namespace {

TEST(Dynlib, FindsAFunctionAndEndsTheProcessForAMissingLibraryOrSymbol) {
  // The C library is always there: its strlen is found and works.
  auto* length = function<unsigned long(const char*)>("libc.so.6", "strlen");
  EXPECT_EQ(length("four"), 4u);

  EXPECT_EXIT(require("libquol-missing.so.0", "f"), ::testing::ExitedWithCode(127),
              "quolctl: error while loading shared libraries: libquol-missing.so.0");
  EXPECT_EXIT(require("libc.so.6", "quol_missing_symbol"), ::testing::ExitedWithCode(127),
              "quolctl: error while loading shared libraries: .*quol_missing_symbol");
}

}  // namespace
}  // namespace quol::host::dynlib

#include <gtest/gtest.h>

#include "support/cli_run.hpp"

namespace quol::test {
namespace {

TEST(Version, PrintsNameAndVersion) {
  CliEnv env;
  for (const char* flag : {"--version", "-V"}) {
    CliResult result = env.run({flag});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "quolctl 0.2.0-dev\n");
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
}  // namespace quol::test

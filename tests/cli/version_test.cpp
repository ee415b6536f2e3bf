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

TEST(Version, StartsWithoutTheLibrariesOnlySomeCommandsNeed) {
  // The dynamic loader lists every library it loads; libzip and libcrypto are opened by the
  // commands that read archives or hash files, and {fmt} and ICU are part of the program.
  CliEnv env;
  env.vars["LD_DEBUG"] = "libs";
  CliResult result = env.run({"--version"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "quolctl 0.2.0-dev\n");
  ASSERT_NE(result.err.find("libc.so"), std::string::npos) << "no loader listing";
  for (const char* library : {"libzip", "libcrypto", "libfmt", "libicu"}) {
    EXPECT_EQ(result.err.find(library), std::string::npos) << library;
  }
}

}  // namespace
}  // namespace quol::test

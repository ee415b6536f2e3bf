/*
 * Checks how an installed runtime is compared with its receipt and with the runtimes in the store.
 * Two tests take the parts alone: choosing a newer stored runtime for one side, and listing files
 * that differ from what the receipt recorded. The last one runs the whole inspection on a real
 * install, first without a receipt, then after the files and the store have moved on, and finally
 * with a receipt of an unknown format.
 */
#include "manage/install/installed_runtime.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manage/install/receipt.hpp"
#include "manage/install/transaction.hpp"
#include "support/digest.hpp"
#include "support/runtime_bundle.hpp"
#include "support/temp_dir.hpp"

namespace quol::install {
namespace {

using test::TempDir;
using test::write_file;
namespace stdfs = std::filesystem;

constexpr auto kServerSide = InstallSide::Server;
constexpr auto kClientSide = InstallSide::Client;

// Leaving out `created` gives an entry without a time, which is enough wherever the version alone
// decides.
StoredRuntime stored(std::string version, std::vector<InstallSide> sides,
                     std::optional<std::string> created = std::nullopt) {
  StoredRuntime entry;
  entry.version = std::move(version);
  entry.sides = std::move(sides);
  entry.created = std::move(created);
  return entry;
}

TEST(FindNewerCandidate, VersionsBuildsAndCreatedTimes) {
  struct Case {
    const char* name;
    std::string installed;
    std::vector<StoredRuntime> store;  // newest first
    InstallSide side;
    std::optional<std::string> newer;
  };
  // The build part after "+" breaks ties, so 1.2.0+b beats 1.2.0+a, while 1.2.0-rc.1+c loses
  // because a pre-release comes before its release. "1.2.0+" has an empty build and ranks equal to
  // "1.2.0", so the created times decide: 11:00 is later than 10:00. If the installed version is
  // not stored there is no time to compare with, and nothing is offered. An entry must also list
  // the wanted side.
  const std::vector<Case> cases = {
      {"newer for both sides",
       "1.2.0+a",
       {stored("1.3.0", {kServerSide, kClientSide})},
       kClientSide,
       "1.3.0"},
      {"newer for the other side only",
       "1.2.0+a",
       {stored("1.3.0", {kServerSide})},
       kClientSide,
       {}},
      {"a greater build", "1.2.0+a", {stored("1.2.0+b", {kClientSide})}, kClientSide, "1.2.0+b"},
      {"a greater build, installed one stored",
       "1.2.0+a",
       {stored("1.2.0+b", {kClientSide}), stored("1.2.0+a", {kClientSide})},
       kClientSide,
       "1.2.0+b"},
      {"a pre-release is older",
       "1.2.0+a",
       {stored("1.2.0-rc.1+c", {kClientSide})},
       kClientSide,
       {}},
      {"same version, created later",
       "1.2.0",
       {stored("1.2.0+", {kClientSide}, "2026-01-01T11:00:00Z"),
        stored("1.2.0", {kClientSide}, "2026-01-01T10:00:00Z")},
       kClientSide,
       "1.2.0+"},
      {"same version, installed one not stored",
       "1.2.0",
       {stored("1.2.0+", {kClientSide}, "2026-01-01T11:00:00Z")},
       kClientSide,
       {}},
      {"the newest of two",
       "1.2.0",
       {stored("1.4.0", {kClientSide}), stored("1.3.0", {kClientSide})},
       kClientSide,
       "1.4.0"},
      {"no sides", "1.2.0", {stored("1.4.0", {})}, kClientSide, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallReceipt receipt;
    receipt.runtime.version = c.installed;
    // Matched by the exact text, so "1.2.0+" is not taken for "1.2.0". The pointer passed on leads
    // into c.store, which outlives the call; it is null when the installed version is not stored.
    const auto matching = std::ranges::find(c.store, c.installed, &StoredRuntime::version);
    auto found = find_newer_candidate(c.store, c.side, receipt,
                                      matching == c.store.end() ? nullptr : &*matching);
    EXPECT_EQ(found ? std::optional(found->version) : std::nullopt, c.newer);
  }
}

TEST(ChangedReceiptFiles, SizeDigestAbsenceAndConfigFiles) {
  TempDir dir;
  // Writes a file and returns the receipt entry an install would have made for it. The digest
  // comes from the bytes unless one is given, so changes made afterwards show up as differences.
  auto record = [&](std::string path, std::string bytes, bool config = false,
                    std::string digest = "") {
    write_file(dir / path, bytes);
    return ReceiptFile{path, digest.empty() ? test::sha256_of(bytes) : digest, bytes.size(), "core",
                       config};
  };
  std::vector<ReceiptFile> files = {
      record("same.dll", "abc"),
      record("longer.dll", "abc"),
      record("other.dll", "abc"),
      record("gone.dll", "abc"),
      record("config.json", "abc", true),
      record("upper.dll", "abc", false,
             "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"),
  };
  // "abcd" differs from the recorded 3 bytes in size. "xyz" has the same size as "abc", so just
  // the digest gives it away.
  write_file(dir / "longer.dll", "abcd");
  write_file(dir / "other.dll", "xyz");
  write_file(dir / "config.json", "edited");
  stdfs::remove(dir / "gone.dll");
  // The result keeps the receipt's order. config.json is missing from it because edits to config
  // files are expected. upper.dll is listed though its bytes are untouched: the recorded digest is
  // in capitals, and the comparison minds letter case.
  EXPECT_EQ(changed_receipt_files(dir.path(), files),
            (std::vector<std::string>{"longer.dll", "other.dll", "gone.dll", "upper.dll"}));
}

TEST(InspectInstalledRuntime, WithoutAndWithAReceipt) {
  TempDir dir;
  const stdfs::path data = dir / "data";
  GameInstall game = test::client_game(dir / "game");
  // A game folder without an install is a normal result, not an error.
  auto bare = inspect_installed_runtime(data, game);
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_FALSE(bare->has_receipt);
  EXPECT_TRUE(std::holds_alternative<ProxyAbsent>(bare->proxy));

  // The store holds the installed version, which gained a default component since the install,
  // and a later build.
  test::BundleSpec spec{.git = "1111111",
                        .components = R"({"core": {"sides": ["client"]}})",
                        .files = {{"core", "dinput8.dll", test::quol_proxy_dll("1.0.0")},
                                  {"core", "quol/a.dll", "a"}}};
  const stdfs::path installed = test::build_runtime_bundle(dir / "b", spec);
  // Must run before the components are extended below, so that the receipt knows nothing of
  // "extra".
  ASSERT_TRUE(install_bundle_core(data, game, installed, {}, bundle::silent_progress()));
  write_file(game.path / "quol/a.dll", "changed");
  spec.components = R"({"core": {"sides": ["client"]}, "extra": {"sides": ["client"]}})";
  spec.files.push_back({"extra", "quol/e.dll", "e"});
  // Built with the same git value and epoch as the installed bundle, so it stands in the store as
  // that same version, now with one more component.
  test::build_runtime_bundle(dir / "b", spec, data / "runtime");
  // Another git value and a time one day later give the bundle a later build, which ends in
  // +20231115.2222222.
  spec.git = "2222222";
  spec.epoch += 86400;
  test::build_runtime_bundle(dir / "b", spec, data / "runtime");

  auto inspected = inspect_installed_runtime(data, game);
  ASSERT_TRUE(inspected) << inspected.error().message;
  EXPECT_TRUE(inspected->has_receipt);
  // dinput8.dll is in the receipt too but was not touched, so it is not listed.
  EXPECT_EQ(inspected->changed_files, std::vector<std::string>{"quol/a.dll"});
  EXPECT_EQ(inspected->missing_components, std::vector<std::string>{"extra"});
  EXPECT_EQ(inspected->newer_version, "0.2.0-dev+20231115.2222222");
  ASSERT_TRUE(std::holds_alternative<pe::DllIdentity>(inspected->proxy));
  EXPECT_EQ(std::get<pe::DllIdentity>(inspected->proxy).kind, EngineKind::Quol);

  std::string text = test::read_file(receipt_path(game.path));
  // The searched text is 11 characters long. If the receipt's layout changed and it were not
  // found, replace would throw and fail the test instead of leaving the format at 1.
  text.replace(text.find("\"format\": 1"), 11, "\"format\": 2");
  write_file(receipt_path(game.path), text);
  auto future = inspect_installed_runtime(data, game);
  // A receipt of an unknown format fails the whole inspection; it is not passed off as a folder
  // without a receipt.
  ASSERT_FALSE(future);
  EXPECT_EQ(future.error().message, "quol/.install.json format 2 (this Quol reads format 1)");
}

}  // namespace
}  // namespace quol::install

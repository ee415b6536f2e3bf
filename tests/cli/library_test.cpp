// The `library` commands as a user meets them: the listing's columns and order, the kind filter
// and its exact-name rule, and imports of folders, archives and DLLs with their report lines and
// exit codes.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/mods/kinds.hpp"
#include "manage/records/import_record.hpp"
#include "support/cli_run.hpp"

namespace quol::library_cli_test {
namespace {

namespace stdfs = std::filesystem;
using test::CliEnv;
using test::CliResult;

// Stores one item straight into the library folder: a one-file folder and its record.
std::string put_item(const CliEnv& env, std::string_view kind, std::string_view id,
                     std::string_view version, std::string_view content) {
  const stdfs::path staged = env.sandbox.path() / "staged" / id / version / content;
  test::write_file(staged / "mod.txt", content);
  const std::string hash = hash::folder_content_digest(staged).value();
  const stdfs::path item = env.data_dir / "library" / kind / id /
                           fmt::format("{}+{}", version, hash.substr(5, 8));
  stdfs::create_directories(item.parent_path());
  stdfs::rename(staged, item);
  records::ImportRecord record;
  record.kind = manifest::parse_mod_kind(kind).value();
  record.id = std::string(id);
  record.version = std::string(version);
  record.hash = hash;
  record.imported = "2025-01-01T00:00:00Z";
  record.size = content.size();
  EXPECT_TRUE(util::write_json(stdfs::path(item.string() + ".json"), record));
  return item.string();
}

TEST(LibraryList, ColumnsAndOrder) {
  CliEnv env;
  CliResult empty = env.run({"library", "list"});
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out, "");

  // Written out of order: kinds come in kind order, ids in byte order, versions newest first.
  const std::string b2 = put_item(env, "quol", "beta", "2.0.0", "b2");
  const std::string n1 = put_item(env, "native", "alpha", "1.0.0", "n1");
  const std::string b10 = put_item(env, "quol", "beta", "10.0.0", "b10");
  const std::string a1 = put_item(env, "quol", "alpha", "1.0.0-rc.1", "a1");
  const std::string long_id(30, 'x');
  const std::string l1 = put_item(env, "shroudlink", long_id, "1.0.0", "l1");
  auto line = [](std::string_view kind, std::string_view id, std::string_view version,
                 const std::string& item) {
    const std::string folder = stdfs::path(item).filename().string();
    const std::string hash8 = folder.substr(folder.find('+') + 1);
    const std::string hash = hash::folder_content_digest(item).value();
    EXPECT_EQ(hash.substr(5, 8), hash8);
    return fmt::format("{:<7} {:<24} {:<14} {}  {}\n", kind, id, version, hash, item);
  };
  CliResult all = env.run({"library", "list"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(all.out, line("quol", "alpha", "1.0.0-rc.1", a1) + line("quol", "beta", "10.0.0", b10) +
                         line("quol", "beta", "2.0.0", b2) + line("native", "alpha", "1.0.0", n1) +
                         line("shroudlink", long_id, "1.0.0", l1));
  // The long values push the rest of their line to the right.
  EXPECT_NE(all.out.find("shroudlink " + long_id + " 1.0.0          qdh1:"), std::string::npos)
      << all.out;

  CliResult native = env.run({"library", "list", "native"});
  ASSERT_EQ(native.exit_code, 0) << native.err;
  EXPECT_EQ(native.out, line("native", "alpha", "1.0.0", n1));
  CliResult none = env.run({"library", "list", "ember"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, "");
}

TEST(LibraryList, KindNamesMatchExactly) {
  CliEnv env;
  for (const char* kind : {"Quol", "quol ", "mods", ""}) {
    CliResult result = env.run({"library", "list", kind});
    EXPECT_EQ(result.exit_code, 1) << kind;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              fmt::format("quolctl: error: kind {}: quol, native, plugin, emf, eml, xhl, "
                          "shroudforge, set, greeneye, flame, shroudtopia, enshwick, shroudlink, "
                          "ember\n",
                          kind));
  }
}

}  // namespace
}  // namespace quol::library_cli_test

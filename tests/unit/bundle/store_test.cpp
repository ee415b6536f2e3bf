/*
 * Checks the store of runtime bundles, the zips in the `runtime` folder below a given folder.
 * Listing reads the manifest out of each zip and leaves out what is not a readable bundle; finding
 * by version picks from the same order. Manifests are kept in a cache, so a replaced zip has to be
 * noticed. Each test has its own temporary folder, which `put` fills with bundles made by
 * `bundle_bytes`.
 */
#include "manage/bundle/store.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_build.hpp"

namespace quol::bundle {
namespace {

// A bundle of no files with the given version, `created` (when not empty) and components.
std::string bundle_bytes(std::string_view version, std::string_view created,
                         std::string_view components = R"("core":{"sides":["client"]})") {
  // The comma is part of the member, so leaving `created` out keeps the JSON valid.
  const std::string created_member =
      created.empty() ? "" : fmt::format(R"("created":"{}",)", created);
  return test::build_raw_zip(
      {{.name = "quol-runtime.json",
        .data = fmt::format(R"({{"format":1,"version":"{}","quol":"q",{}"abi":1,)"
                            R"("components":{{{}}},"files":[]}})",
                            version, created_member, components)}});
}

class RuntimeStore : public ::testing::Test {
 protected:
  std::filesystem::path put(std::string_view name, const std::string& bytes) {
    return test::write_file(dir / "runtime" / name, bytes);
  }
  std::vector<std::string> versions() {
    auto list = list_stored_runtimes(dir.path());
    EXPECT_TRUE(list);
    std::vector<std::string> out;
    for (const auto& r : *list)
      out.push_back(r.version + (r.created ? " " + *r.created : ""));
    return out;
  }
  test::TempDir dir;
};

TEST_F(RuntimeStore, MissingFolderIsAnEmptyStore) {
  EXPECT_TRUE(versions().empty());
  // Listing a missing folder succeeds with nothing, whereas asking for one version is an error.
  auto found = find_stored_runtime(dir.path(), "1.0.0");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().code, ErrorCode::NotFound);
  EXPECT_EQ(found.error().message,
            fmt::format("no runtime bundle 1.0.0 in {}", (dir / "runtime").string()));
}

TEST_F(RuntimeStore, NewestFirstAndOnlyReadableBundles) {
  // Version numbers compare as numbers, so 0.10.0 precedes 0.2.0 although it is older and sorts
  // lower as text. Equal versions go by `created`, newest first, with the one that has no time
  // last.
  put("a.zip", bundle_bytes("0.2.0+20231114.aaaaaaa", "2023-11-14T00:00:00Z"));
  put("b.zip", bundle_bytes("0.10.0+20231101.bbbbbbb", "2023-11-01T00:00:00Z"));
  put("c.zip", bundle_bytes("0.2.0+20231114.aaaaaaa", "2023-11-15T00:00:00Z"));
  const auto old = put("d.zip", bundle_bytes("0.2.0+20231114.aaaaaaa", ""));
  ASSERT_TRUE(host::fs::set_mtime(old, -1'000'000'000));  // before 1970: no time at all
  // These two are good bundles under names that do not end in exactly `.zip`; the ending is
  // matched with its case.
  put("e.ZIP", bundle_bytes("9.0.0", ""));
  put("f.zip.bak", bundle_bytes("9.0.1", ""));
  put("g.zip", test::build_raw_zip({{.name = "other.txt", .data = "x"}}));
  put("h.zip", "not a zip at all, just text of some length");
  put("i.zip", bundle_bytes("9.0.2", "", R"("core":{"sides":[]})"));  // breaks the rules
  // Opening a FIFO for reading normally waits for a writer, and none comes here.
  ASSERT_EQ(::mkfifo((dir / "runtime" / "j.zip").c_str(), 0644), 0);  // read without waiting
  EXPECT_EQ(versions(), (std::vector<std::string>{
                            "0.10.0+20231101.bbbbbbb 2023-11-01T00:00:00Z",
                            "0.2.0+20231114.aaaaaaa 2023-11-15T00:00:00Z",
                            "0.2.0+20231114.aaaaaaa 2023-11-14T00:00:00Z",
                            "0.2.0+20231114.aaaaaaa",
                        }));
  auto found = find_stored_runtime(dir.path(), "0.2.0+20231114.aaaaaaa");
  ASSERT_TRUE(found);
  // Three zips hold this version; the first in list order wins.
  EXPECT_EQ(found->path, dir / "runtime" / "c.zip");
  EXPECT_FALSE(find_stored_runtime(dir.path(), "9.0.0"));
}

TEST_F(RuntimeStore, EntryFields) {
  const auto path = put("a.zip", bundle_bytes("1.0.0", "",
                                              R"("tools":{"sides":["client","server"],)"
                                              R"("default":false,"requires":["core"],)"
                                              R"("description":"d"},)"
                                              R"("core":{"sides":["client"]})"));
  // In nanoseconds: 1700000000.5 seconds since 1970, of which the half second is dropped in
  // `created`.
  ASSERT_TRUE(host::fs::set_mtime(path, 1'700'000'000'500'000'000));
  auto list = list_stored_runtimes(dir.path());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  const StoredRuntime& r = list->front();
  EXPECT_EQ(r.quol, "q");
  EXPECT_EQ(r.created, "2023-11-14T22:13:20Z");  // the file's time when the manifest has none
  // The sides of all components together, server first; the component entry below keeps the order
  // of its manifest.
  EXPECT_EQ(r.sides, (std::vector<InstallSide>{InstallSide::Server, InstallSide::Client}));
  EXPECT_EQ(r.component_names, (std::vector<std::string>{"core", "tools"}));
  // Components are sorted by name, so `tools` is second here though the manifest has it first.
  EXPECT_EQ(
      r.components.at(1),
      (StoredComponent{"tools", {InstallSide::Client, InstallSide::Server}, {"core"}, "d", false}));
  EXPECT_EQ(r.sha256.size(), 64u);

  // Replacing the zip makes the next listing read the new manifest and digest.
  const std::string before = r.sha256;
  // The new bundle is written under a name that listing ignores and then renamed over the old one,
  // so a.zip is never half written.
  put("a.zip.new", bundle_bytes("2.0.0", ""));
  ASSERT_TRUE(host::fs::rename(dir / "runtime" / "a.zip.new", path));
  auto again = list_stored_runtimes(dir.path());
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ(again->front().version, "2.0.0");
  EXPECT_NE(again->front().sha256, before);
  EXPECT_EQ(again->front().sides, std::vector<InstallSide>{InstallSide::Client});
}

TEST_F(RuntimeStore, ManifestCopiesComeFromTheCache) {
  const auto path = put("a.zip", bundle_bytes("1.0.0", ""));
  auto first = util::load_runtime_manifest_cached(path);
  auto second = util::load_runtime_manifest_cached(path);
  ASSERT_TRUE(first && second);
  // Addresses are compared because two separate reads would give equal manifests too, but at
  // different addresses.
  EXPECT_EQ(first->get(), second->get());  // the same shared manifest
  auto copy = load_bundle_manifest(path);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->version, "1.0.0");
  auto missing = load_bundle_manifest(dir / "runtime" / "none.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
}

}  // namespace
}  // namespace quol::bundle

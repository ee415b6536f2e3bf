// Whether a game's config copy and the data folder's config are in step: the files their digests
// cover, what one holding the other means, and the fate of a copy from what is known of it.
#include "manage/profiles/config_step.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace quol::profile::config_step_test {
namespace {

namespace stdfs = std::filesystem;

std::vector<std::string> paths_of(const std::vector<hash::HashedFile>& files) {
  std::vector<std::string> out;
  for (const hash::HashedFile& file : files)
    out.push_back(file.path);
  return out;
}

// The digest of a copy.
std::string copy_digest_of(const stdfs::path& folder) {
  return in_step_digests(config_files(folder).value(), {}).copy;
}

// The digest covers every file the copies carry, dot files and nested native.json included, in
// one order whatever the listing's; the top-level switches and writers' temporaries stay out.
TEST(ConfigFiles, CoverWhatTheCopiesCarry) {
  test::TempDir tmp;
  const stdfs::path config = tmp / "config";
  EXPECT_TRUE(config_files(config).value().empty()) << "a missing folder has no files";
  test::write_file(config / "b.cfg", "b");
  test::write_file(config / "a/.hidden", "h");
  test::write_file(config / "a/native.json", "nested");
  test::write_file(config / "native.json", R"({"format": 1})");
  test::write_file(config / ".b.cfg.0123456789abcdef.quol-tmp", "half");
  const auto files = config_files(config).value();
  EXPECT_EQ(paths_of(files), (std::vector<std::string>{"a/.hidden", "a/native.json", "b.cfg"}));
  const std::string digest = copy_digest_of(config);
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(in_step_digests({}, files).config.size(), 3u);

  // The switches change at every run: no change of the digest.
  test::write_file(config / "native.json", R"({"format": 1, "mods": {"n": {"enabled": false}}})");
  EXPECT_EQ(copy_digest_of(config), digest);
  // A changed byte, a moved file and a new empty file each change it.
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"bytes", [&] { test::write_file(config / "b.cfg", "c"); }},
      {"name", [&] { stdfs::rename(config / "b.cfg", config / "c.cfg"); }},
      {"new file", [&] { test::write_file(config / "empty.cfg", ""); }},
  };
  std::vector<std::string> seen = {digest};
  for (const auto& c : changes) {
    c.change();
    const std::string now = copy_digest_of(config);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), now), 0) << c.what;
    seen.push_back(now);
  }
  // A name that is not UTF-8 is recorded by its bytes.
  EXPECT_EQ(config_file_key("a/\xff.cfg"), "hex:612fff2e636667");
}

TEST(ConfigFiles, LinksAndSpecialFilesAreRefusedAsTheCopiesRefuseThem) {
  test::TempDir tmp;
  test::write_file(tmp / "outside.cfg", "x");
  stdfs::create_directories(tmp / "config/sub");
  stdfs::create_symlink(tmp / "outside.cfg", tmp / "config/sub/link.cfg");
  auto files = config_files(tmp / "config");
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().code, ErrorCode::Refused);
  EXPECT_EQ(files.error().message,
            (tmp / "config/sub/link.cfg").string() + ": symlinks are not copied");
}

// Files as `config_files` lists them; each file's content stands for its SHA-256.
std::vector<hash::HashedFile> files(std::vector<std::pair<std::string, std::string>> held) {
  std::vector<hash::HashedFile> out;
  for (auto& [path, content] : held)
    out.push_back({path, content, content.size()});
  return out;
}

TEST(DecideCopyFate, FromWhatBothSidesHeldWhenLastInStep) {
  const auto then_copy = files({{"a.cfg", "a0"}, {"b.cfg", "b0"}});
  const auto then_config = files({{"a.cfg", "a0"}, {"b.cfg", "b0"}, {"data-only.cfg", "d0"}});
  const ConfigCopyDigests then = in_step_digests(then_copy, then_config);
  const auto changed_copy = files({{"a.cfg", "a1"}, {"b.cfg", "b1"}});
  const struct {
    const char* what;
    std::optional<ConfigCopyDigests> recorded;
    std::vector<hash::HashedFile> copy;
    std::vector<hash::HashedFile> config;
    bool bring_back_unrecorded;
    CopyFate fate;
  } cases[] = {
      {"nothing changed", then, then_copy, then_config, false, CopyFate::Leave},
      {"only the config changed", then, then_copy,
       files({{"a.cfg", "a9"}, {"b.cfg", "b0"}, {"data-only.cfg", "d0"}}), false, CopyFate::Leave},
      {"only the copy changed", then, changed_copy, then_config, false, CopyFate::BringBack},
      {"a bring-back cut short after its first file", then, changed_copy,
       files({{"a.cfg", "a1"}, {"b.cfg", "b0"}, {"data-only.cfg", "d0"}}), false,
       CopyFate::BringBack},
      {"a file the copy added, half brought back", then,
       files({{"a.cfg", "a0"}, {"b.cfg", "b0"}, {"new.cfg", "n"}}),
       files({{"a.cfg", "a0"}, {"b.cfg", "b0"}, {"data-only.cfg", "d0"}, {"new.cfg", "n"}}), false,
       CopyFate::BringBack},
      {"both changed", then, changed_copy,
       files({{"a.cfg", "a9"}, {"b.cfg", "b0"}, {"data-only.cfg", "d0"}}), false,
       CopyFate::KeepAside},
      {"a file removed from the config", then, changed_copy,
       files({{"a.cfg", "a1"}, {"b.cfg", "b0"}}), false, CopyFate::KeepAside},
      {"both changed, the config holding the copy", then, changed_copy,
       files({{"a.cfg", "a1"}, {"b.cfg", "b1"}, {"data-only.cfg", "d9"}}), false,
       CopyFate::Record},
      // Recorded digests decide even where an unrecorded copy would be brought back.
      {"both changed, copy mode", then, changed_copy,
       files({{"a.cfg", "a9"}, {"b.cfg", "b0"}}), true, CopyFate::KeepAside},
      // An earlier release's copy: brought back in copy mode, as earlier releases did.
      {"unrecorded, copy mode", std::nullopt, changed_copy, then_config, true,
       CopyFate::BringBack},
      {"unrecorded, the config holding it", std::nullopt, then_copy, then_config, false,
       CopyFate::Record},
      {"unrecorded, differing", std::nullopt, changed_copy, then_config, false,
       CopyFate::KeepAside},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_copy_fate({c.recorded, c.copy, c.config, c.bring_back_unrecorded}), c.fate)
        << c.what;
  }
}

}  // namespace
}  // namespace quol::profile::config_step_test

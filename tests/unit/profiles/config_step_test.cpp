// Whether a game's config copy and the data folder's config are in step: the files that take part
// on each side, the files the game changed in its copy, and the fate of a copy from what is known
// of it.
#include "manage/profiles/config_step.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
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

// The copy side of the record a tree gives.
std::map<std::string, std::string> recorded_copy(const stdfs::path& folder) {
  return in_step_digests(config_files(folder, ConfigSide::GameCopy).value(), {}).copy;
}

// Every file the copies carry takes part, dot files and nested native.json included, in one order
// whatever the listing's; writers' temporaries stay out, and so does the data folder's top-level
// native.json, which every preparation writes.
TEST(ConfigFiles, CoverWhatTheCopiesCarry) {
  test::TempDir tmp;
  const stdfs::path config = tmp / "config";
  EXPECT_TRUE(config_files(config, ConfigSide::DataFolder).value().empty())
      << "a missing folder has no files";
  test::write_file(config / "b.cfg", "b");
  test::write_file(config / "a/.hidden", "h");
  test::write_file(config / "a/native.json", "nested");
  test::write_file(config / "native.json", R"({"format": 1})");
  test::write_file(config / ".b.cfg.0123456789abcdef.quol-tmp", "half");
  EXPECT_EQ(paths_of(config_files(config, ConfigSide::DataFolder).value()),
            (std::vector<std::string>{"a/.hidden", "a/native.json", "b.cfg"}));
  EXPECT_EQ(paths_of(config_files(config, ConfigSide::GameCopy).value()),
            (std::vector<std::string>{"a/.hidden", "a/native.json", "b.cfg", "native.json"}));
  const auto recorded = recorded_copy(config);
  EXPECT_EQ(recorded.at("b.cfg"),
            "3e23e8160039594a33894f6564e1b1348bbd7a0088d42c4acb73eeaed59c009d");

  // A changed byte, a moved file and a new empty file each change it.
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"bytes", [&] { test::write_file(config / "b.cfg", "c"); }},
      {"name", [&] { stdfs::rename(config / "b.cfg", config / "c.cfg"); }},
      {"new file", [&] { test::write_file(config / "empty.cfg", ""); }},
  };
  std::vector<std::map<std::string, std::string>> seen = {recorded};
  for (const auto& c : changes) {
    c.change();
    const auto now = recorded_copy(config);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), now), 0) << c.what;
    seen.push_back(now);
  }
  // A name that is not UTF-8 is recorded by its bytes.
  EXPECT_EQ(config_file_key("a/\xff.cfg"), "hex:612fff2e636667");
}

// A link in the game's copy is refused, as the copies refuse one; one in the player's config is
// known by the text it holds.
TEST(ConfigFiles, LinksByTheSide) {
  test::TempDir tmp;
  test::write_file(tmp / "outside.cfg", "x");
  stdfs::create_directories(tmp / "config/sub");
  stdfs::create_symlink(tmp / "outside.cfg", tmp / "config/sub/link.cfg");
  auto refused = config_files(tmp / "config", ConfigSide::GameCopy);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::Refused);
  EXPECT_EQ(refused.error().message,
            (tmp / "config/sub/link.cfg").string() + ": symlinks are not copied");
  const auto known = config_files(tmp / "config", ConfigSide::DataFolder).value();
  ASSERT_EQ(known.size(), 1u);
  EXPECT_EQ(known.front().sha256, "link:" + (tmp / "outside.cfg").string());
}

// Files as `config_files` lists them; each file's content stands for its SHA-256.
std::vector<hash::HashedFile> files(std::vector<std::pair<std::string, std::string>> held) {
  std::vector<hash::HashedFile> out;
  for (auto& [path, content] : held)
    out.push_back({path, content, content.size()});
  return out;
}

TEST(DecideCopyFate, FromWhatBothSidesHeldWhenLastInStep) {
  const auto then_copy = files({{"a.cfg", "a0"}, {"b.cfg", "b0"}, {"native.json", "s0"}});
  const auto then_config = files({{"a.cfg", "a0"}, {"b.cfg", "b0"}, {"data-only.cfg", "d0"}});
  const ConfigCopyDigests then = in_step_digests(then_copy, then_config);
  const auto changed_copy = files({{"a.cfg", "a1"}, {"b.cfg", "b1"}, {"native.json", "s0"}});
  const auto changed_switches = files({{"a.cfg", "a0"}, {"b.cfg", "b0"}, {"native.json", "s1"}});
  const auto changed_config = files({{"a.cfg", "a9"}, {"b.cfg", "b0"}, {"data-only.cfg", "d0"}});
  const struct {
    const char* what;
    std::optional<ConfigCopyDigests> recorded;
    std::vector<hash::HashedFile> copy;
    std::vector<hash::HashedFile> config;
    bool bring_back_unrecorded;
    CopyFate fate;
  } cases[] = {
      {"nothing changed", then, then_copy, then_config, false, CopyFate::Leave},
      {"only the config changed", then, then_copy, changed_config, false, CopyFate::Leave},
      {"a file deleted from the copy", then, files({{"a.cfg", "a0"}}), then_config, false,
       CopyFate::Leave},
      {"only the copy changed", then, changed_copy, then_config, false, CopyFate::BringBack},
      {"only the copy's switches changed", then, changed_switches, then_config, false,
       CopyFate::BringBack},
      {"a bring-back cut short after its first file", then, changed_copy,
       files({{"a.cfg", "a1"}, {"b.cfg", "b0"}, {"data-only.cfg", "d0"}}), false,
       CopyFate::BringBack},
      {"a file the copy added, half brought back", then,
       files({{"a.cfg", "a0"}, {"b.cfg", "b0"}, {"new.cfg", "n"}}),
       files({{"a.cfg", "a0"}, {"b.cfg", "b0"}, {"data-only.cfg", "d0"}, {"new.cfg", "n"}}), false,
       CopyFate::BringBack},
      {"both changed", then, changed_copy, changed_config, false, CopyFate::KeepAside},
      {"a file removed from the config", then, changed_copy,
       files({{"a.cfg", "a1"}, {"b.cfg", "b0"}}), false, CopyFate::KeepAside},
      {"both changed, the config holding the copy's changes", then, changed_copy,
       files({{"a.cfg", "a1"}, {"b.cfg", "b1"}, {"data-only.cfg", "d9"}}), false,
       CopyFate::Record},
      {"the switches and the config changed", then, changed_switches, changed_config, false,
       CopyFate::Record},
      // Recorded digests decide even where an unrecorded copy would be brought back.
      {"both changed, copy mode", then, changed_copy, changed_config, true, CopyFate::KeepAside},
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

TEST(ChangedInCopy, TheFilesTheGameChangedOrAdded) {
  const ConfigCopyDigests then =
      in_step_digests(files({{"a.cfg", "a0"}, {"b.cfg", "b0"}, {"gone.cfg", "g"}}), {});
  EXPECT_EQ(changed_in_copy(then, files({{"a.cfg", "a1"}, {"b.cfg", "b0"}, {"new.cfg", "n"}})),
            (std::set<std::string>{"a.cfg", "new.cfg"}));
  EXPECT_EQ(changed_in_copy(std::nullopt, files({{"a.cfg", "a0"}, {"b.cfg", "b0"}})),
            (std::set<std::string>{"a.cfg", "b.cfg"}));
}

}  // namespace
}  // namespace quol::profile::config_step_test

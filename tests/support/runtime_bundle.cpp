/*
 * Makes the two ends of an install test: the bundle and game folder it starts from, and a map of
 * file hashes to compare before and after. A bundle is built by writing a manifest and the
 * component files into a staging folder, which the bundle writer then reads.
 */
#include "support/runtime_bundle.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "manage/bundle/create.hpp"
#include "support/digest.hpp"
#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::test {

namespace stdfs = std::filesystem;

stdfs::path build_runtime_bundle(const stdfs::path& root, const BundleSpec& spec,
                                 const std::optional<stdfs::path>& out) {
  // The name depends only on git and epoch, so an earlier stage with the same pair is removed
  // first; its leftover files would otherwise remain beside the new ones.
  const stdfs::path stage = root / fmt::format("stage-{}-{}", spec.git, spec.epoch);
  stdfs::remove_all(stage);
  std::string config;
  for (const std::string& path : spec.config)
    config += fmt::format("{}\"{}\"", config.empty() ? "" : ", ", path);
  // After formatting, the text ends in "builds": {} followed directly by `extra` and the closing
  // brace, hence the leading comma that `extra` needs.
  write_file(stage / "quol-runtime.json",
             fmt::format(R"({{"format": 1, "quol": "0.2.0-dev", "abi": 1, "components": {},
                            "config": [{}], "builds": {{}}{}}})",
                         spec.components, config, spec.extra));
  for (const BundleFile& file : spec.files)
    write_file(stage / file.component / file.path, file.bytes);
  auto bundle =
      bundle::create_bundle(stage, out.value_or(root / "bundles"), {spec.git, spec.epoch});
  EXPECT_TRUE(bundle) << bundle.error().message;
  return bundle ? *bundle : stdfs::path();
}

std::string quol_proxy_dll(std::string_view version) {
  return build_pe({.exports = {"QuolProxyInfo"}, .payload = fmt::format("QuolProxy/3 {}", version)})
      .bytes;
}

GameInstall client_game(const stdfs::path& folder) {
  write_file(folder / "enshrouded.exe", "the game");
  GameInstall game;
  game.kind = GameKind::Client;
  game.path = folder;
  game.exe = "enshrouded.exe";
  game.source = "manual";
  return game;
}

// A folder that does not exist gives the same empty map as an empty one.
std::map<std::string, std::string> folder_files(const stdfs::path& folder, QuolFolder quol) {
  std::map<std::string, std::string> files;
  if (!stdfs::exists(folder))
    return files;
  for (auto it = stdfs::recursive_directory_iterator(folder); it != stdfs::end(it); ++it) {
    const std::string relative = it->path().lexically_relative(folder).generic_string();
    // "quol/backups" must match exactly, while the others match by prefix.
    if (relative == "quol/backups" || relative.starts_with("quol/.staging-") ||
        relative.starts_with("quol/.removing-") ||
        relative.starts_with("quol/..install.lock.") ||
        (quol == QuolFolder::Leave && relative == "quol")) {
      it.disable_recursion_pending();
      continue;
    }
    // is_regular_file follows links, so links are ruled out separately.
    if (it->is_regular_file() && !it->is_symlink())
      files[relative] = sha256_of(read_file(it->path()));
  }
  return files;
}

}  // namespace quol::test

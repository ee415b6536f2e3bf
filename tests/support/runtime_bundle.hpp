// Runtime bundles and game folders for install tests: a bundle made by the bundle writer from a
// staging folder of the files given, a client game folder, and the regular files of a folder with
// their bytes, to show that a folder is byte for byte what it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "manage/records/install_records.hpp"

namespace quol::test {

struct BundleFile {
  std::string component;
  std::string path;
  std::string bytes;
};

struct BundleSpec {
  std::string git = "0123abc";
  std::int64_t epoch = 1700000000;
  // The "components" object of the staging manifest.
  std::string components = R"({"core": {"sides": ["client", "server"]}})";
  std::vector<std::string> config;  // paths of configuration files
  std::string extra;                // more members of the staging manifest, each with a ", " first
  std::vector<BundleFile> files;
};

// Writes a staging folder below `root` and creates the bundle from it in `out` (none:
// `root`/bundles); returns the bundle's path.
std::filesystem::path build_runtime_bundle(const std::filesystem::path& root,
                                           const BundleSpec& spec,
                                           const std::optional<std::filesystem::path>& out = {});

// The proxy DLL a bundle carries, identified as Quol's proxy; `version` tells builds apart.
std::string quol_proxy_dll(std::string_view version);

// A manual client install of `folder` with its enshrouded.exe written.
GameInstall client_game(const std::filesystem::path& folder);

// Every regular file below `folder` (relative "/" path to the SHA-256 of its bytes), leaving out
// `quol/backups`, staging folders (and those being removed) and the install lock's temporary
// files, which an undone install may keep; with QuolFolder::Leave, all of `quol/`.
enum class QuolFolder { Include, Leave };
std::map<std::string, std::string> folder_files(const std::filesystem::path& folder,
                                                QuolFolder quol = QuolFolder::Include);

}  // namespace quol::test

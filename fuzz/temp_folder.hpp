// A folder of a fuzz target's own in the temporary folder: made on first use, once per process,
// and removed with everything in it when the process ends normally (libFuzzer and the corpus
// driver both end through exit), so runs leave nothing behind. A crash keeps it for inspection.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace quol::fuzz {

// The folder "<temp>/<prefix>XXXXXX", the same path for every call in the process.
inline const std::filesystem::path& process_temp_folder(const char* prefix) {
  struct Folder {
    std::filesystem::path path;
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Folder folder = [prefix] {
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      std::abort();
    return Folder{pattern};
  }();
  return folder.path;
}

}  // namespace quol::fuzz

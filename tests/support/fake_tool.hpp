// Fake external programs for tests: shell scripts written into a folder, and a scope in which an
// environment variable of this process (PATH, to find them) has a chosen value.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quol::test {

namespace stdfs = std::filesystem;

// Writes an executable "#!/bin/sh" script with `body` at `path` (parents created), a new file in
// place of one that is there.
stdfs::path write_script(const stdfs::path& path, std::string_view body);

// Writes a fake steamcmd into `bin` that installs the server files (an enshrouded_server.exe and
// the app manifest of build 4242) into its force_install_dir and reports success.
void write_fake_steamcmd(const stdfs::path& bin);

// Sets a variable for the scope (to `value`, or unset when nothing) and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// PATH for the scope: `folder` first, then the system folders (for the scripts' own tools).
inline std::string path_with(const stdfs::path& folder) {
  return folder.native() + ":/usr/bin:/bin";
}

}  // namespace quol::test

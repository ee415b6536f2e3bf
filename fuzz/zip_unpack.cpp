// Fuzz target: the import's ZIP handling on arbitrary archives. Each input is written as an
// archive in a sandbox folder, checked against the import limits and unpacked into a work folder,
// and also unpacked directly into a target folder. Afterwards nothing may exist in the sandbox
// but the archive, the target and the (empty) work parent, the sandbox's parent must hold the
// sandbox alone, and the target may hold folders and regular files only.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "host/fs.hpp"
#include "manage/library/limits.hpp"
#include "manage/library/unpack.hpp"
#include "temp_folder.hpp"

namespace {

namespace stdfs = std::filesystem;

[[noreturn]] void fail(const char* what, const stdfs::path& path) {
  std::fprintf(stderr, "zip_unpack: %s: %s\n", what, path.c_str());
  std::abort();
}

const stdfs::path& root() {
  return quol::fuzz::process_temp_folder("quol-fuzz-unpack-");
}

void check_only(const stdfs::path& folder, std::initializer_list<const char*> names) {
  for (const auto& entry : stdfs::directory_iterator(folder)) {
    bool known = false;
    for (const char* name : names)
      known = known || entry.path().filename() == name;
    if (!known)
      fail("written outside its folder", entry.path());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const stdfs::path sandbox = root() / "sandbox";
  (void)quol::host::fs::remove_tree(sandbox);
  stdfs::create_directories(sandbox / "target");
  const stdfs::path archive = sandbox / "in.zip";
  {
    auto fd = quol::host::fs::open_write(archive, quol::host::fs::Create::Truncate);
    if (!fd || !quol::host::fs::write_all(fd->get(), std::as_bytes(std::span(data, size))))
      std::abort();
  }

  {
    auto unpacked = quol::library::unpack_archive(archive, sandbox / "work");
    if (unpacked && !unpacked->path().empty() && !stdfs::is_directory(unpacked->path()))
      fail("no work folder", unpacked->path());
  }
  (void)quol::library::unpack_zip(archive, sandbox / "target");

  check_only(root(), {"sandbox"});
  check_only(sandbox, {"in.zip", "target", "work"});
  if (stdfs::exists(sandbox / "work") && !stdfs::is_empty(sandbox / "work"))
    fail("work folder left behind", sandbox / "work");
  for (const auto& entry : stdfs::recursive_directory_iterator(sandbox / "target")) {
    const auto status = entry.symlink_status();
    if (!stdfs::is_directory(status) && !stdfs::is_regular_file(status))
      fail("neither folder nor file", entry.path());
  }
  return 0;
}

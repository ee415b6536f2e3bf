/*
 * Puts shell scripts in place of external programs and changes environment variables for a scope.
 * A test writes a script into a folder and sets PATH through ScopedEnv so that the folder is
 * searched first.
 */
#include "support/fake_tool.hpp"

#include <stdlib.h>

#include <utility>

#include "support/temp_dir.hpp"

namespace quol::test {

stdfs::path write_script(const stdfs::path& path, std::string_view body) {
  // A new file, not the old one rewritten: a shell still running the old script reads on in it.
  stdfs::remove(path);
  write_file(path, "#!/bin/sh\n" + std::string(body));
  stdfs::permissions(path, stdfs::perms::owner_all | stdfs::perms::group_read |
                               stdfs::perms::group_exec | stdfs::perms::others_read |
                               stdfs::perms::others_exec);
  return path;
}

void write_fake_steamcmd(const stdfs::path& bin) {
  // The install folder is taken from the fourth argument by position, so the caller's command line
  // must have it there.
  write_script(bin / "steamcmd",
               "dir=\"$4\"\n"
               "mkdir -p \"$dir/steamapps\"\n"
               "printf MZ > \"$dir/enshrouded_server.exe\"\n"
               "printf '\"AppState\"\\n{\\n\\t\"buildid\"\\t\\t\"4242\"\\n}\\n' > "
               "\"$dir/steamapps/appmanifest_2278520.acf\"\n"
               "echo 'Update state (0x61) downloading'\n"
               "echo \"Success! App '2278520' fully installed.\"\n");
}

namespace {

// Nothing removes the variable, which differs from an empty string: that leaves it set but empty.
void set_var(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is copied before the change, because setenv may invalidate the pointer getenv
  // returned.
  if (const char* old = ::getenv(name_.c_str()))
    saved_ = old;
  set_var(name_, value);
}

ScopedEnv::~ScopedEnv() {
  set_var(name_, saved_);
}

}  // namespace quol::test

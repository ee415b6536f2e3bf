/*
 * Copies what the C library says of the environment and the password database into owned strings,
 * so that no result points into a library buffer. Accounts come from the library's listing or from
 * a file's text parsed here, both cut off at one limit. A failure carries no cause: callers see a
 * missing value, false or a shorter list.
 */
#include "host/env.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "host/fs.hpp"

extern char** environ;

namespace quol::host::env {

std::optional<std::string> Snapshot::get(std::string_view name) const {
  auto it = vars.find(name);
  if (it == vars.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Snapshot::get_nonempty(std::string_view name) const {
  auto value = get(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

Snapshot capture() {
  Snapshot snapshot;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    // Only the first equals sign splits, so "A=b=c" gives the name A and the value "b=c". A name
    // listed twice keeps its first value, since emplace does not overwrite.
    snapshot.vars.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return snapshot;
}

std::optional<std::string> get(std::string_view name) {
  // getenv needs a terminated string, which a view does not promise.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> passwd_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* result = nullptr;
  // A user id without an entry can return 0 with a null result, so both are checked. The strings
  // of pw lie in the buffer, so the folder is copied out.
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &result) != 0 ||
      result == nullptr || result->pw_dir == nullptr) {
    return std::nullopt;
  }
  return std::string(result->pw_dir);
}

std::vector<Account> local_accounts() {
  std::vector<Account> accounts;
  std::vector<char> buffer(16384);
  ::setpwent();
  while (accounts.size() < kMaxAccounts) {
    struct passwd pw;
    struct passwd* result = nullptr;
    const int error = ::getpwent_r(&pw, buffer.data(), buffer.size(), &result);
    // An entry larger than the buffer is read again, whole, into a larger one.
    if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      // Doubling takes 16384 bytes to 1 MiB in six steps; an entry too large even for that ends
      // the listing with the accounts read so far.
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || result == nullptr)
      break;
    accounts.push_back(Account{result->pw_name != nullptr ? result->pw_name : "",
                               static_cast<std::uint32_t>(result->pw_uid),
                               result->pw_dir != nullptr ? result->pw_dir : ""});
  }
  ::endpwent();
  return accounts;
}

std::vector<Account> parse_password_text(std::string_view text) {
  std::vector<Account> accounts;
  std::size_t begin = 0;
  while (begin < text.size() && accounts.size() < kMaxAccounts) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos)
      end = text.size();
    const std::string_view line = text.substr(begin, end - begin);
    // After a last line without a newline this is text.size() + 1, which still ends the loop.
    begin = end + 1;
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
      const std::size_t colon = line.find(':', start);
      // For the last field colon is npos, and npos - start still reaches the line's end, so substr
      // takes the rest.
      fields.push_back(line.substr(start, colon - start));
      if (colon == std::string_view::npos)
        break;
      start = colon + 1;
    }
    // Seven fields; NIS lines ("+name", "-name") and comments name no local account.
    if (fields.size() != 7 || fields[0].empty() || fields[0].front() == '+' ||
        fields[0].front() == '-' || fields[0].front() == '#')
      continue;
    std::uint32_t uid = 0;
    const std::string_view number = fields[2];
    const auto [past, error] = std::from_chars(number.data(), number.data() + number.size(), uid);
    // The whole field must be a number that fits 32 bits: "12x" stops early and "4294967296" is
    // out of range, so either line is skipped.
    if (number.empty() || error != std::errc{} || past != number.data() + number.size())
      continue;
    accounts.push_back(Account{std::string(fields[0]), uid, std::string(fields[5])});
  }
  return accounts;
}

std::vector<Account> accounts_in_file(const std::filesystem::path& file) {
  auto text = fs::read_file(file);
  if (!text)
    return {};
  return parse_password_text(*text);
}

std::uint32_t real_uid() {
  return static_cast<std::uint32_t>(::getuid());
}

std::uint32_t effective_uid() {
  return static_cast<std::uint32_t>(::geteuid());
}

std::optional<std::string> account_name(std::uint32_t uid) {
  std::vector<char> buffer(16384);
  for (;;) {
    struct passwd pw;
    struct passwd* result = nullptr;
    const int error =
        ::getpwuid_r(static_cast<uid_t>(uid), &pw, buffer.data(), buffer.size(), &result);
    // An entry larger than the buffer is read again, whole, into a larger one.
    if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || result == nullptr || result->pw_name == nullptr || *result->pw_name == '\0')
      return std::nullopt;
    return std::string(result->pw_name);
  }
}

bool home_leads_to_var_home(const std::filesystem::path& root) {
  std::error_code error;
  // Links are followed, so a home that links to var/home compares equal. With the error argument,
  // a folder that is absent gives false instead of an exception.
  const bool same = std::filesystem::equivalent(root / "home", root / "var/home", error);
  return !error && same;
}

}  // namespace quol::host::env

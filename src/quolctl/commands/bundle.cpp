#include "quolctl/commands/bundle.hpp"

#include <charconv>
#include <cstdio>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/process.hpp"
#include "host/unicode.hpp"
#include "manage/bundle/create.hpp"
#include "manage/bundle/verify.hpp"
#include "manage/foundation/time_text.hpp"

namespace quol::cli::bundle_cmd {

namespace {

// The words of a text split at white space.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t here = pos;
    const char32_t c = host::unicode::decode_next(text, pos);
    if (host::unicode::is_white_space(c)) {
      if (start != std::string_view::npos)
        words.push_back(text.substr(start, here - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos)
    words.push_back(text.substr(start));
  return words;
}

// A decimal signed 64-bit integer with an optional leading sign.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A sign alone, or a second sign ("+-5"), is no number.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9')
    return std::nullopt;
  std::string number = negative ? "-" : "";
  number += digits;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size())
    return std::nullopt;
  return value;
}

// The commit of the current folder's HEAD, with --git and --epoch taking precedence.
std::expected<bundle::CommitStamp, ErrorChain> commit_stamp(const std::optional<std::string>& git,
                                                            std::optional<std::int64_t> epoch) {
  if (git && epoch)
    return bundle::CommitStamp{*git, *epoch};
  host::process::Command command("git");
  command.arg("log").arg("-1").arg("--format=%h %ct").arg("--abbrev=7");
  command.in = host::process::Stdio::null();
  command.out = host::process::Stdio::pipe();
  command.err = host::process::Stdio::pipe();
  auto output = host::process::run_captured(std::move(command));
  if (!output) {
    return std::unexpected(ErrorChain(host::describe(output.error())).with_context("running git"));
  }
  const std::string text = host::unicode::lossy_utf8(output->out);
  const auto words = words_of(text);
  const std::optional<std::int64_t> time = words.size() >= 2 ? parse_i64(words[1]) : std::nullopt;
  if (!output->status.success() || !time) {
    auto cwd = host::fs::current_dir();
    const std::string where = cwd ? util::path_display(*cwd) : std::string(".");
    return std::unexpected(
        ErrorChain(fmt::format("no git commit in {} (pass --git and --epoch)", where)));
  }
  return bundle::CommitStamp{git ? *git : std::string(words[0]), epoch ? *epoch : *time};
}

// The first `count` bytes of a text, shortened so that no character is cut in two.
std::string_view first_bytes(std::string_view text, std::size_t count) {
  if (text.size() <= count)
    return text;
  while (count > 0 && (static_cast<unsigned char>(text[count]) & 0xC0) == 0x80)
    --count;
  return text.substr(0, count);
}

}  // namespace

HandlerResult create(const std::filesystem::path& stage, const std::filesystem::path& out,
                     const std::optional<std::string>& git, std::optional<std::int64_t> epoch) {
  auto stamp = commit_stamp(git, epoch);
  if (!stamp)
    return std::unexpected(std::move(stamp.error()));
  auto created = bundle::create_verified_bundle(stage, out, *stamp);
  if (!created)
    return std::unexpected(ErrorChain(created.error()));

  const RuntimeManifest& manifest = created->manifest;
  std::uint64_t unpacked = 0;
  for (const RuntimeFile& file : manifest.files)
    unpacked += file.size;
  std::string names;
  for (const auto& [name, component] : manifest.components) {
    if (!names.empty())
      names += ", ";
    names += name;
  }
  fmt::print(stdout, "bundle {} ({} files, {} unpacked, components {})\n",
             util::path_display(created->path), manifest.files.size(), util::format_size(unpacked),
             names);
  fmt::print(stdout, "sha256 {}\n", created->sha256);
  return 0;
}

HandlerResult verify(const std::filesystem::path& zip) {
  auto manifest = bundle::verify_bundle_entry(zip, bundle::silent_progress());
  if (!manifest)
    return std::unexpected(ErrorChain(manifest.error()));
  fmt::print(stdout, "ok: {} {} files, every size and sha256 matches quol-runtime.json\n",
             manifest->version, manifest->files.size());
  for (const auto& [name, component] : manifest->components) {
    std::size_t count = 0;
    for (const RuntimeFile& file : manifest->files)
      count += file.component == name ? 1 : 0;
    std::string sides;
    for (InstallSide side : component.sides) {
      if (!sides.empty())
        sides += ',';
      sides += json::enum_name(side);
    }
    fmt::print(stdout, "  {} {} files  {} {}{}\n", host::unicode::pad_right(name, 13),
               host::unicode::pad_left(std::to_string(count), 4),
               host::unicode::pad_right(sides, 14), component.default_ ? "default" : "optional",
               component.description ? "  " + *component.description : std::string());
  }
  auto print_builds = [](std::string_view side, const std::vector<RuntimeBuild>& builds) {
    for (const RuntimeBuild& build : builds) {
      fmt::print(
          stdout, "  verified {} build {}{}\n", side, first_bytes(build.sha256, 12),
          build.steam_build ? fmt::format(" (steam build {})", *build.steam_build) : std::string());
    }
  };
  print_builds("server", manifest->builds.server);
  print_builds("client", manifest->builds.client);
  return 0;
}

}  // namespace quol::cli::bundle_cmd

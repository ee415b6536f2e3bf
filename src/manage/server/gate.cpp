#include "manage/server/gate.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/io_error.hpp"
#include "host/process.hpp"
#include "host/random.hpp"
#include "manage/formats/json_file.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/formats/json_write.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/paths.hpp"
#include "manage/foundation/safe_component.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/foundation/util.hpp"
#include "manage/server/deployment.hpp"
#include "manage/server/exe_cache.hpp"
#include "manage/server/policy.hpp"
#include "manage/server/probes.hpp"
#include "manage/server/secret_files.hpp"
#include "manage/server/status.hpp"

namespace quol::ops {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kCopyLabel = "cp --reflink=auto";
constexpr std::string_view kServerExe = "enshrouded_server.exe";
constexpr std::string_view kServerConfig = "enshrouded_server.json";

// Top-level entries of the server folder that the copy does not take in its first `cp`: the
// framework and the proxy come after the rest, the others are the instance's own.
constexpr std::array<std::string_view, 6> kNotCopied = {
    "quol", "logs", "backup", "savegame", "dinput8.dll", "enshrouded_server.json"};

Error system_error(const host::IoError& failure) {
  return util::error_from_io(failure);
}

// A folder inside the copy that work may write in: no link on the way from the copy folder (its
// canonical form, `root`) down to it and at it, so that nothing outside the copy is touched
// through one. A name in such a folder may itself be a link when it is only removed or replaced.
Result<stdfs::path> inside_copy(const stdfs::path& root, const stdfs::path& relative) {
  stdfs::path path = root / relative;
  QUOL_TRY(engine_mods::check_safe_path(root, path));
  return path;
}

// Whether `path` is `folder` or lies inside it, each taken in its canonical form where it exists.
bool lies_in(const stdfs::path& path, const stdfs::path& folder) {
  const stdfs::path inner = proc::canonical_or_same(path);
  const stdfs::path outer = proc::canonical_or_same(folder);
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first ==
         outer.end();
}

// A folder that a gate run must never remove, and how a refusal names it: "the instance's
// prefix <path>", or "the prefix <path> of instance "us"".
struct GuardedFolder {
  std::string owner;  // "the instance's " or "the "
  std::string what;
  stdfs::path folder;
  std::string of;  // "" or " of instance "<name>""
};

// The folders of an instance that hold what a gate run must keep.
void add_instance_folders(const instance::Instance& instance, const std::string& owner,
                          const std::string& of, std::vector<GuardedFolder>& guarded) {
  guarded.push_back({owner, "server folder", instance.dir, of});
  guarded.push_back({owner, "prefix", instance.prefix, of});
  guarded.push_back({owner, "backup folder", instance.backup_dir, of});
  guarded.push_back({owner, "savegame folder", savegame_folder(instance), of});
}

// The first line of a text, without its line feed.
std::string_view first_line(std::string_view text) {
  return text.substr(0, text.find('\n'));
}

// Whether the file at `path` is an instance file a gate run wrote: its first line is the copy's
// comment. Nothing when there is no file; an unreadable one fails with its read error.
Result<std::optional<bool>> written_by_a_gate_run(const stdfs::path& path,
                                                  std::string_view copy_text) {
  auto text = host::fs::read_file(path);
  if (!text) {
    if (text.error().os_code == ENOENT)
      return std::optional<bool>();
    return std::unexpected(util::io_error("reading", path, text.error()));
  }
  return std::optional<bool>(first_line(*text) == first_line(copy_text));
}

// A run replaces the copy's instance file, removes the copy folder and the copy prefix (while it
// lacks system.reg). Before anything is removed, it refuses when that file is a user's own, and
// when the copy's places are or hold a folder of the instance (its source and build trees too) or
// of any other instance file. The copy's own instance file belongs to the copy, not to another
// instance; an instance file that cannot be loaded names no folders.
Result<void> check_nothing_else_in_the_copys_place(const instance::Instance& instance,
                                                   const GatePaths& paths,
                                                   std::string_view copy_text) {
  const std::optional<bool> copy_file = QUOL_TRY(written_by_a_gate_run(paths.file, copy_text));
  if (copy_file && !*copy_file) {
    return std::unexpected(util::error_new(
        ErrorCode::Refused,
        fmt::format("{} is not the gate copy's own instance file (its first line is not the "
                    "copy's comment), which a gate run replaces",
                    util::path_display(paths.file))));
  }

  std::vector<GuardedFolder> guarded;
  add_instance_folders(instance, "the instance's ", "", guarded);
  if (!instance.source.empty())
    guarded.push_back({"the instance's ", "source tree", instance.source, ""});
  if (!instance.build.empty())
    guarded.push_back({"the instance's ", "build tree", instance.build, ""});
  for (const std::string& name : instance::list_names()) {
    if (name == instance.name || (name == paths.name && copy_file))
      continue;
    auto other = instance::load(name);
    if (other)
      add_instance_folders(*other, "the ", fmt::format(" of instance {}", util::quoted(name)),
                           guarded);
  }

  for (const GuardedFolder& kept : guarded) {
    for (const stdfs::path& place : {paths.dir, paths.prefix}) {
      if (lies_in(kept.folder, place)) {
        return std::unexpected(util::error_new(
            ErrorCode::Refused,
            fmt::format("{}{} {}{} lies in the gate copy's {}, which a gate run replaces",
                        kept.owner, kept.what, util::path_display(kept.folder), kept.of,
                        util::path_display(place))));
      }
    }
  }
  return {};
}

// The mode of the copy's instance file, which holds the instance's [env] values: the instance
// file's own, or owner-only when it cannot be read.
mode_t copy_file_mode(const instance::Instance& instance) {
  auto meta = host::fs::stat(instance.file);
  return meta ? static_cast<mode_t>(meta->mode & 0777) : 0600;
}

// Writes a file that may hold secrets with the mode asked for, and names it in a warning when
// the file system did not keep that mode.
Result<void> write_secret_file(const stdfs::path& path, std::string_view text, mode_t mode,
                               const TextSink& out) {
  QUOL_TRY(util::write_file_atomic(path, text, mode));
  if (mode_not_kept(path, mode))
    out(fmt::format("gate: warning: {}\n", readable_by_anyone(path)));
  return {};
}

// Step 10: the server folder's entries in one cp, the framework and the proxy last.
Result<void> copy_server_folder(const instance::Instance& instance, const GatePaths& paths) {
  auto entries = host::fs::list_dir(instance.dir);
  if (!entries)
    return std::unexpected(system_error(entries.error()));
  std::vector<stdfs::path> kept;
  for (const host::fs::DirEntry& entry : *entries) {
    if (std::find(kNotCopied.begin(), kNotCopied.end(), entry.name) == kNotCopied.end())
      kept.push_back(instance.dir / entry.name);
  }
  std::sort(kept.begin(), kept.end());
  kept.push_back(instance.dir / "quol");
  if (host::fs::exists_nofollow(instance.dir / "dinput8.dll"))
    kept.push_back(instance.dir / "dinput8.dll");

  host::process::Command cp("cp");
  cp.arg("-a").arg("--reflink=auto");
  for (const stdfs::path& path : kept)
    cp.arg(path.native());
  cp.arg(paths.dir.native());
  return util::run_status(std::move(cp), kCopyLabel);
}

// Step 11: empty framework folders in the copy.
// A link found at one of them (logs kept elsewhere) is removed as a link, never followed.
Result<void> reset_framework_folders(const stdfs::path& root, bool instance_mods) {
  std::vector<std::string_view> folders = {"logs", "control"};
  if (!instance_mods) {
    folders.push_back("mods");
    folders.push_back("plugins");
  }
  const stdfs::path framework = QUOL_TRY(inside_copy(root, "quol"));
  for (std::string_view folder : folders) {
    const stdfs::path path = framework / folder;
    (void)host::fs::remove_tree(path);
    if (auto made = host::fs::create_dirs(path); !made)
      return std::unexpected(system_error(made.error()));
  }
  return {};
}

// Step 15: the copy's framework runs its hooks on any build.
// A link there is read through and replaced by the new file, never written through.
Result<void> set_copy_policy(const stdfs::path& root) {
  const stdfs::path config = QUOL_TRY(inside_copy(root, "quol")) / "quol.json";
  auto text = host::fs::read_file(config);
  if (!text)
    return std::unexpected(system_error(text.error()));
  const deployment::SetPolicyResult result =
      QUOL_TRY(deployment::set_policy(*text, instance::policy_name(instance::Policy::Any)));
  if (!result.unchanged())
    QUOL_TRY(util::write_file_atomic(config, *result.text));
  return {};
}

// Step 17: the candidate definitions replace the copy's symbol database texts.
Result<void> place_definitions(const stdfs::path& root, const stdfs::path& definitions) {
  const stdfs::path sigdb = QUOL_TRY(inside_copy(root, "quol/sigdb"));
  if (auto copied = host::fs::copy_file(definitions / "server.json", sigdb / "server.json",
                                        host::fs::CopyModes::New);
      !copied)
    return std::unexpected(system_error(copied.error()));
  const stdfs::path parts = sigdb / "server.d";
  (void)host::fs::remove_tree(parts);
  if (auto made = host::fs::create_dirs(parts); !made)
    return std::unexpected(system_error(made.error()));
  auto entries = host::fs::list_dir(definitions / "server.d");
  if (!entries)
    return std::unexpected(system_error(entries.error()));
  for (const host::fs::DirEntry& entry : *entries) {
    if (auto copied = host::fs::copy_file(definitions / "server.d" / entry.name, parts / entry.name,
                                          host::fs::CopyModes::New);
        !copied)
      return std::unexpected(system_error(copied.error()));
  }
  return {};
}

// Step 18: the port's symbol record among the copy's verified builds.
Result<void> place_record(const stdfs::path& root, const stdfs::path& record) {
  const stdfs::path name = record.filename();
  if (name.empty())
    return std::unexpected(util::error_new(ErrorCode::InvalidArgument, "record name"));
  const stdfs::path builds = QUOL_TRY(inside_copy(root, "quol/sigdb/builds/server"));
  if (auto made = host::fs::create_dirs(builds); !made)
    return std::unexpected(system_error(made.error()));
  if (auto copied = host::fs::copy_file(record, builds / name, host::fs::CopyModes::New); !copied)
    return std::unexpected(system_error(copied.error()));
  return {};
}

}  // namespace

GatePaths gate_paths(const instance::Instance& instance) {
  GatePaths paths;
  paths.name = instance.name + "-gate";
  paths.dir = util::path_with_suffix(instance.dir, ".gate");
  paths.prefix = util::path_with_suffix(instance.dir, ".gate.pfx");
  paths.backup_dir = util::path_with_suffix(paths.dir, ".backups");
  paths.file = instance::instance_path(paths.name);
  return paths;
}

std::uint16_t gate_port(const instance::Instance& instance, const GateOptions& options) {
  if (options.gate_port)
    return *options.gate_port;
  return instance.query_port == 65535 ? instance.query_port
                                      : static_cast<std::uint16_t>(instance.query_port + 1);
}

stdfs::path gate_folder(const instance::Instance& instance) {
  return util::state_dir() / "gate" / instance.name;
}

stdfs::path baseline_path(const instance::Instance& instance) {
  return gate_folder(instance) / "baseline.json";
}

std::string copy_instance_text(const instance::Instance& instance, const GatePaths& paths,
                               std::uint16_t port) {
  instance::TemplateValues values;
  values.name = paths.name;
  values.dir = paths.dir;
  values.prefix = paths.prefix;
  values.backup_dir = paths.backup_dir;
  values.source = instance.source;
  values.build = instance.build;
  values.wine = instance.wine;
  values.query_port = port;
  values.policy = instance::Policy::Any;
  values.samples = false;
  std::string text = instance::render_template(values);

  constexpr std::string_view kHead = "# quolctl instance";
  if (const auto at = text.find(kHead); at != std::string::npos) {
    text.replace(at, kHead.size(),
                 "# quolctl gate copy (written by quolctl port/gate; regenerated each run) of an "
                 "instance");
  }
  for (const auto& [key, value] : instance.env)
    text += fmt::format("{} = {}\n", instance::toml_string(key), instance::toml_string(value));
  return text;
}

Result<std::string> random_hex_password() {
  std::array<std::byte, 12> bytes{};
  if (auto filled = host::random::fill(bytes); !filled)
    return std::unexpected(system_error(filled.error()));
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::byte byte : bytes)
    text += fmt::format("{:02x}", static_cast<unsigned>(byte));
  return text;
}

Result<std::string> copy_server_config_text(std::string_view text, std::string_view instance_name,
                                            std::uint16_t port) {
  constexpr std::string_view kWhat = "the instance's enshrouded_server.json";
  json::Value config = QUOL_TRY_CTX(json::parse(text), kWhat);
  json::Object* members = config.as_object();
  if (members == nullptr) {
    return std::unexpected(util::error_new(
        ErrorCode::Parse, fmt::format("{}: the top level is not a JSON object", kWhat)));
  }
  config.set("name", json::Value(fmt::format("Quol gate {}", instance_name)));
  config.set("queryPort", json::Value(static_cast<std::uint64_t>(port)));
  config.set("saveDirectory", json::Value("./savegame"));
  config.set("logDirectory", json::Value("./logs"));
  for (json::Member& member : *members) {
    if (member.key != "userGroups")
      continue;
    json::Array* groups = member.value.as_array();
    if (groups == nullptr)
      continue;
    for (json::Value& group : *groups) {
      json::Object* fields = group.as_object();
      if (fields == nullptr)
        continue;
      for (json::Member& field : *fields) {
        if (field.key == "password")
          field.value = json::Value(QUOL_TRY(random_hex_password()));
      }
    }
  }
  return json::to_pretty_text(config) + "\n";
}

Result<void> copy_reflink(const stdfs::path& from, const stdfs::path& to) {
  host::process::Command cp("cp");
  cp.arg("-a").arg("--reflink=auto").arg(from.native()).arg(to.native());
  return util::run_status(std::move(cp), kCopyLabel);
}

Result<stdfs::path> build_test_mod(const stdfs::path& source, std::string_view id) {
  QUOL_TRY(util::check_safe_component(id, "test id"));
  const stdfs::path folder = source / "mods/tests" / id;
  auto entries = host::fs::list_dir(folder);
  if (!entries) {
    return std::unexpected(system_error(entries.error())
                               .with_context(fmt::format("no test mod {}",
                                                         util::path_display(folder))));
  }
  const auto project = std::find_if(entries->begin(), entries->end(), [](const auto& entry) {
    return stdfs::path(entry.name).extension() == ".csproj";
  });
  if (project == entries->end()) {
    return std::unexpected(util::error_new(
        ErrorCode::NotFound, fmt::format("{} has no .csproj", util::path_display(folder))));
  }
  const stdfs::path project_path = folder / project->name;
  const stdfs::path builds = util::state_dir() / "gate-tests";
  const stdfs::path output = builds / id;

  host::process::Command dotnet("dotnet");
  for (std::string arg : {std::string("build"), project_path.native(), std::string("-c"),
                          std::string("Release"), std::string("-v"), std::string("q"),
                          std::string("-nologo"), std::string("-o"), output.native(),
                          std::string("--artifacts-path"), (builds / ".dotnet").native()})
    dotnet.arg(std::move(arg));
  dotnet.out = host::process::Stdio::null();
  auto child = host::process::spawn(dotnet);
  host::IoResult<host::process::ExitStatus> status =
      child ? child->wait() : host::IoResult<host::process::ExitStatus>(
                                  std::unexpected(child.error()));
  if (!status) {
    return std::unexpected(util::error_new(
        ErrorCode::Io, fmt::format("running dotnet build: {}", host::describe(status.error()))));
  }
  if (!status->success()) {
    return std::unexpected(util::error_new(
        ErrorCode::Io, fmt::format("dotnet build {} failed ({})",
                                   util::path_display(project_path), status->text())));
  }
  return output;
}

Result<void> copy_test_mod(const stdfs::path& output, const stdfs::path& destination) {
  if (auto made = host::fs::create_dirs(destination); !made)
    return std::unexpected(system_error(made.error()));
  auto entries = host::fs::list_dir(output);
  if (!entries)
    return std::unexpected(system_error(entries.error()));
  for (const host::fs::DirEntry& entry : *entries) {
    const std::string& name = entry.name;
    if (name.starts_with("Quol.") || name.ends_with(".deps.json") ||
        name.ends_with(".runtimeconfig.json"))
      continue;
    QUOL_TRY(copy_reflink(output / name, destination));
  }
  return {};
}

Result<GateSummary> run_gate(const instance::Instance& instance, const GateOptions& options,
                             const TextSink& out) {
  if (!deployment::is_deployed(instance)) {
    return std::unexpected(util::error_new(
        ErrorCode::NotFound,
        fmt::format("{} has no Quol deployed; the gate boots the instance's own quol/ folder",
                    instance.name)));
  }
  const GatePaths paths = gate_paths(instance);
  QUOL_TRY(instance::check_name(paths.name));
  const std::uint16_t port = gate_port(instance, options);
  // A test id becomes a folder name; a bad one is refused before the old copy goes.
  for (const std::string& id : options.tests)
    QUOL_TRY(util::check_safe_component(id, "test id"));
  const std::string copy_text = copy_instance_text(instance, paths, port);
  QUOL_TRY(check_nothing_else_in_the_copys_place(instance, paths, copy_text));
  const instance::Instance copy =
      QUOL_TRY(instance::resolve(paths.name, paths.file, copy_text, util::home_dir()));

  if (auto pid = proc::server_pid_for_prefix(copy.prefix)) {
    out(fmt::format("gate: {} is still running (pid {}); stopping it\n", paths.name, *pid));
    return std::unexpected(wine_only_error());
  }
  if (proc::server_pid_for_prefix(instance.prefix)) {
    out(fmt::format("gate: note: {} is running; its save is copied as it is now\n",
                    instance.name));
  }

  // Whatever sits at the copy's path goes; a link there is removed, never followed.
  if (auto removed = host::fs::remove_tree(paths.dir); !removed) {
    return std::unexpected(system_error(removed.error())
                               .with_context(fmt::format("removing the old copy {}",
                                                         util::path_display(paths.dir))));
  }
  // The copy's folder keeps from others what the server folder keeps from them.
  auto server_folder = host::fs::stat(instance.dir);
  if (!server_folder)
    return std::unexpected(system_error(server_folder.error()));
  if (auto made = host::fs::create_dir_copy(paths.dir, static_cast<mode_t>(server_folder->mode));
      !made)
    return std::unexpected(system_error(made.error()));
  // The link checks below start from the copy folder itself, whatever ".." or links lead to it.
  auto root = host::fs::canonical(paths.dir);
  if (!root)
    return std::unexpected(system_error(root.error()));
  QUOL_TRY(copy_server_folder(instance, paths));
  QUOL_TRY(reset_framework_folders(*root, options.instance_mods));

  const stdfs::path savegame = savegame_folder(instance);
  if (host::fs::stat(savegame))
    QUOL_TRY(copy_reflink(savegame, paths.dir / "savegame"));

  auto config_text = host::fs::read_file(instance::server_config_path(instance));
  if (!config_text)
    return std::unexpected(system_error(config_text.error()));
  const std::string config =
      QUOL_TRY(copy_server_config_text(*config_text, instance.name, port));
  // The copy's configuration holds passwords: only its owner may read it.
  QUOL_TRY(write_secret_file(paths.dir / kServerConfig, config, 0600, out));

  if (!host::fs::exists_nofollow(paths.prefix / "system.reg")) {
    out(fmt::format("gate: copying the prefix {} -> {}\n", util::path_display(instance.prefix),
                    util::path_display(paths.prefix)));
    (void)host::fs::remove_tree(paths.prefix);
    QUOL_TRY(copy_reflink(instance.prefix, paths.prefix));
  }

  QUOL_TRY(set_copy_policy(*root));

  if (options.exe) {
    const stdfs::path exe = paths.dir / kServerExe;
    if (auto removed = host::fs::remove_file(exe); !removed)
      return std::unexpected(system_error(removed.error()));
    QUOL_TRY(copy_reflink(*options.exe, exe));
  }
  if (options.definitions)
    QUOL_TRY(place_definitions(*root, *options.definitions));
  if (options.record)
    QUOL_TRY(place_record(*root, *options.record));

  for (const std::string& id : options.tests) {
    const stdfs::path output = QUOL_TRY(build_test_mod(instance.source, id));
    const stdfs::path destination = QUOL_TRY(inside_copy(*root, stdfs::path("quol/mods") / id));
    QUOL_TRY(copy_test_mod(output, destination));
  }

  if (auto made = host::fs::create_dirs(instance::instances_dir()); !made)
    return std::unexpected(system_error(made.error()));
  QUOL_TRY(write_secret_file(paths.file, copy_text, copy_file_mode(instance), out));

  out(fmt::format("gate: {} prepared: {} (UDP {}), {} test mod(s){}{}{}\n", paths.name,
                  util::path_display(paths.dir), port, options.tests.size(),
                  options.instance_mods ? " + the instance's mods" : "",
                  options.definitions ? ", candidate definitions" : "",
                  options.exe ? ", exe replaced" : ""));

  // The summary names the build that ran; a copy without a readable executable cannot start.
  QUOL_TRY(util::sha256_file_in_context(paths.dir / kServerExe));
  return std::unexpected(wine_only_error().with_context("gate: starting the copy"));
}

Result<stdfs::path> record_baseline(GateSummary summary, const stdfs::path& path) {
  const bool complete =
      summary.quol_active &&
      std::all_of(summary.tests.begin(), summary.tests.end(),
                  [](const auto& test) { return test.second.summary; });
  if (!complete) {
    return std::unexpected(
        util::error_new(ErrorCode::Refused,
                        "not recorded as baseline: Quol inactive or a test without summary"));
  }
  summary.green = true;
  summary.reasons.clear();
  QUOL_TRY(util::write_json(path, summary));
  return path;
}

Result<int> gate(const instance::Instance& instance, const GateOptions& options,
                 Baseline baseline, const TextSink& out) {
  const std::string digest =
      QUOL_TRY(util::sha256_file_in_context(instance::server_exe_path(instance)));
  if (auto cached = exe_cache(instance))
    out(fmt::format("exe cache {}\n", util::path_display(*cached)));
  if (baseline == Baseline::Record &&
      deployment::verified_state(instance, digest) != deployment::VerifiedState::Verified) {
    return std::unexpected(util::error_new(
        ErrorCode::Refused,
        fmt::format("{} has no verified record in {}: a baseline must come from a verified build",
                    digest, instance.name)));
  }
  const GateSummary summary = QUOL_TRY(run_gate(instance, options, out));
  if (baseline == Baseline::Skip)
    return summary.green ? 0 : 1;
  const stdfs::path written = QUOL_TRY(record_baseline(summary, baseline_path(instance)));
  out(fmt::format("gate: baseline recorded: {}\n", util::path_display(written)));
  return 0;
}

}  // namespace quol::ops

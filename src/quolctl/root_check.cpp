#include "quolctl/root_check.hpp"

#include <optional>
#include <variant>

#include "manage/foundation/paths.hpp"
#include "manage/foundation/root_guard.hpp"
#include "manage/records/data_folder.hpp"
#include "manage/server/gate.hpp"
#include "quolctl/commands/bundle.hpp"
#include "quolctl/commands/client.hpp"
#include "quolctl/commands/server_ops.hpp"
#include "quolctl/dispatch.hpp"

namespace quol::cli {

namespace stdfs = std::filesystem;

namespace {

// The game folder a `bundle` or `client` command that changes one works on, found as its front
// finds it; nothing when it finds none (the front then fails the same way).
std::optional<stdfs::path> game_folder_of(const Command& command) {
  const auto path_of = [](const Result<GameInstall>& game) -> std::optional<stdfs::path> {
    if (!game)
      return std::nullopt;
    return game->path;
  };
  const auto in_bundle = [&](const auto& value) -> std::optional<stdfs::path> {
    if constexpr (requires { value.real; })
      return path_of(
          bundle_cmd::refuse_steam_library(value.dir, bundle_cmd::real_game(value.real)));
    else
      return std::nullopt;
  };
  const auto in_client = [&](const auto& value) -> std::optional<stdfs::path> {
    if constexpr (requires { value.real; })
      return path_of(client_cmd::find_client_folder(value.dir, bundle_cmd::real_game(value.real)));
    else
      return std::nullopt;
  };
  if (const auto* bundle = std::get_if<Command::Bundle>(&command.value))
    return std::visit(in_bundle, bundle->command.value);
  if (const auto* client = std::get_if<Command::Client>(&command.value))
    return std::visit(in_client, client->command.value);
  return std::nullopt;
}

// Whether the command, with the values it was given, writes into a folder its definition names:
// `client play-once` writes into the data folder only in mode profile; `port` writes into the
// server folder only with --mark; `update --dry-run` changes no server, backup or gate folder;
// --no-gate leaves the gate copy alone.
bool writes_with_its_values(const Command& command, Written written) {
  if (const auto* client = std::get_if<Command::Client>(&command.value)) {
    if (const auto* once = std::get_if<ClientCommand::PlayOnce>(&client->command.value))
      return written != Written::DataFolder || once->mode == "profile";
  }
  if (const auto* port = std::get_if<Command::Port>(&command.value)) {
    if (written == Written::ServerFolder)
      return port->mark;
    if (written == Written::GateCopy)
      return !port->no_gate;
  }
  if (const auto* update = std::get_if<Command::Update>(&command.value)) {
    const bool server_side = written == Written::ServerFolder ||
                             written == Written::BackupFolder || written == Written::GateCopy;
    if (update->dry_run && server_side)
      return false;
    if (written == Written::GateCopy)
      return !update->no_gate;
  }
  return true;
}

// A game or server folder and its quol/, where the framework's files go.
void add_game_folder(std::vector<stdfs::path>& folders, const stdfs::path& folder) {
  folders.push_back(folder);
  folders.push_back(folder / "quol");
}

}  // namespace

std::vector<stdfs::path> folders_before_lock(const Command& command) {
  std::vector<stdfs::path> folders;
  for (const Written written : command_def(command).writes) {
    if (!writes_with_its_values(command, written))
      continue;
    switch (written) {
      case Written::DataFolder:
        // `deploy` writes into the data folder only with --bundle, when it takes the lock.
        if (takes_data_folder_lock(command)) {
          if (auto data = paths::resolve_data_folder())
            folders.push_back(std::move(*data));
        }
        break;
      case Written::Instances:
        folders.push_back(instance::instances_dir());
        break;
      case Written::StateFolder:
        folders.push_back(util::state_dir());
        break;
      case Written::GameFolder:
        if (auto game = game_folder_of(command))
          add_game_folder(folders, *game);
        break;
      case Written::ServerFolder:
      case Written::Prefix:
      case Written::BackupFolder:
      case Written::GateCopy:
        break;  // known once the instance is loaded
    }
  }
  return folders;
}

std::vector<stdfs::path> server_folders(const Command& command,
                                        const instance::Instance* instance) {
  std::vector<stdfs::path> folders;
  for (const Written written : command_def(command).writes) {
    if (!writes_with_its_values(command, written))
      continue;
    switch (written) {
      case Written::ServerFolder:
        if (instance) {
          add_game_folder(folders, instance->dir);
        } else if (auto dir = server_cmd::server_folder_of(instance_name(command))) {
          add_game_folder(folders, *dir);
        }
        break;
      case Written::Prefix:
        if (instance)
          folders.push_back(instance->prefix);
        break;
      case Written::BackupFolder:
        if (instance)
          folders.push_back(instance->backup_dir);
        break;
      case Written::GateCopy:
        if (instance) {
          const ops::GatePaths copy = ops::gate_paths(*instance);
          folders.insert(folders.end(), {copy.dir, copy.prefix, copy.backup_dir});
        }
        break;
      case Written::DataFolder:
      case Written::Instances:
      case Written::StateFolder:
      case Written::GameFolder:
        break;  // checked before the lock step
    }
  }
  return folders;
}

Result<void> check_before_lock(const Command& command) {
  if (!root_guard::runs_as_root())
    return {};
  return root_guard::check(folders_before_lock(command));
}

Result<void> check_server_folders(const Command& command, const instance::Instance* instance) {
  if (!root_guard::runs_as_root())
    return {};
  return root_guard::check(server_folders(command, instance));
}

}  // namespace quol::cli

/*
 * Turns a choice of component names into a closed, sorted set and then into the bundle files that
 * belong to it. Every route to a selection ends in resolve_components, which checks names against
 * the manifest and the side and pulls in requirements. select_components decides which names go
 * in, from an explicit list, an earlier receipt or the side's defaults, and keeps the record of
 * what was turned off. The file checks work on plain file lists and do not consult the manifest.
 */
#include "manage/install/components.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "manage/engines/mod_dll.hpp"
#include "manage/formats/json_record.hpp"
#include "manage/foundation/util.hpp"

namespace quol::install {

namespace {

constexpr std::string_view kProxy = "dinput8.dll";

// A linear search, because the lists it is used on are still being built and are not sorted.
bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool for_side(const RuntimeComponent& component, InstallSide side) {
  return std::find(component.sides.begin(), component.sides.end(), side) != component.sides.end();
}

// The pointer refers into the manifest's own map, so it is usable only while that manifest lives
// unchanged.
const RuntimeComponent* find_component(const RuntimeManifest& manifest, std::string_view name) {
  auto found = manifest.components.find(std::string(name));
  return found == manifest.components.end() ? nullptr : &found->second;
}

// std::unique drops only neighbouring repeats, so the sort has to come first.
void sort_unique(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

// The components on by default for the side, in name order.
std::vector<std::string> side_defaults(const RuntimeManifest& manifest, InstallSide side) {
  std::vector<std::string> names;
  for (const auto& [name, component] : manifest.components) {
    if (component.default_ && for_side(component, side))
      names.push_back(name);
  }
  return names;
}

}  // namespace

Result<std::vector<std::string>> resolve_components(
    const RuntimeManifest& manifest, InstallSide side,
    const std::optional<std::vector<std::string>>& names) {
  const std::string_view side_name = json::enum_name(side);
  std::vector<std::string> list;
  // No list and an empty list differ: no list means the side's defaults, an empty one selects
  // nothing.
  if (names) {
    // Checking the given names up front means that the walk below meets only names known to the
    // manifest, which is why it uses the found component without a null test.
    for (const std::string& name : *names) {
      const RuntimeComponent* component = find_component(manifest, name);
      if (component == nullptr)
        return std::unexpected(
            util::invalid_argument(fmt::format("the bundle has no component {}", name)));
      if (!for_side(*component, side))
        return std::unexpected(util::invalid_argument(
            fmt::format("component {} is not for the {} side", name, side_name)));
    }
    list = *names;
  } else {
    list = side_defaults(manifest, side);
  }
  // The list grows while it is walked: requirements of requirements are walked too.
  for (std::size_t i = 0; i < list.size(); ++i) {
    const RuntimeComponent* component = find_component(manifest, list[i]);
    const std::vector<std::string> required = component->requires_;
    for (const std::string& need : required) {
      // Skipping names already listed also ends cycles: if A requires B and B requires A, the list
      // [A] grows to [A, B], and B then adds nothing.
      if (contains(list, need))
        continue;
      const RuntimeComponent* needed = find_component(manifest, need);
      if (needed == nullptr)
        return std::unexpected(
            util::invalid_argument(fmt::format("component {} requires unknown {}", list[i], need)));
      // Checked before the name is appended, so a requirement is held to the same side rule as a
      // name given directly.
      if (!for_side(*needed, side))
        return std::unexpected(util::invalid_argument(fmt::format(
            "component {} requires {}, which is not for the {} side", list[i], need, side_name)));
      list.push_back(need);
    }
  }
  sort_unique(list);
  return list;
}

Result<ComponentSelection> select_components(const RuntimeManifest& manifest, InstallSide side,
                                             const InstallReceipt* previous,
                                             const std::optional<std::vector<std::string>>& names) {
  // Dropping the receipt here keeps both its components and its deselected names out of everything
  // below.
  if (previous != nullptr && previous->side != side)
    previous = nullptr;
  std::vector<std::string> old_deselected;
  if (previous != nullptr && previous->runtime.deselected)
    old_deselected = *previous->runtime.deselected;
  const std::vector<std::string> defaults = side_defaults(manifest, side);

  ComponentSelection selection;
  if (names) {
    selection.selected = QUOL_TRY(resolve_components(manifest, side, names));
    // The comparison is with the resolved list, so a default left out of the names but required by
    // one of them is not recorded as turned off. With defaults core and hud, and names holding
    // only core, hud is recorded unless core requires it. A name in both sources is pushed twice
    // and reduced to one by the final sort.
    for (const std::vector<std::string>* source :
         std::initializer_list<const std::vector<std::string>*>{&defaults, &old_deselected}) {
      for (const std::string& name : *source) {
        if (!contains(selection.selected, name))
          selection.deselected.push_back(name);
      }
    }
  } else if (previous != nullptr) {
    std::vector<std::string> kept;
    for (const std::string& name : previous->runtime.components) {
      const RuntimeComponent* component = find_component(manifest, name);
      // A component the bundle dropped or moved to the other side is left out quietly; passing it
      // on would make resolve_components fail the whole upgrade.
      if (contains(old_deselected, name) || component == nullptr || !for_side(*component, side))
        continue;
      kept.push_back(name);
    }
    // Defaults that the receipt neither lists nor marks as deselected are added here, such as one
    // new in this bundle.
    for (const std::string& name : defaults) {
      if (!contains(old_deselected, name) && !contains(kept, name))
        kept.push_back(name);
    }
    selection.selected = QUOL_TRY(resolve_components(manifest, side, kept));
    // Carried over whole, so a name the bundle does not have now stays turned off if a later
    // bundle brings it back.
    selection.deselected = old_deselected;
  } else {
    selection.selected = QUOL_TRY(resolve_components(manifest, side, std::nullopt));
  }
  sort_unique(selection.deselected);
  return selection;
}

Result<void> add_extra_components(ComponentSelection& selection, const RuntimeManifest& manifest,
                                  InstallSide side, std::span<const std::string> extra) {
  std::vector<std::string> wanted = selection.selected;
  wanted.insert(wanted.end(), extra.begin(), extra.end());
  // Resolved before the deselected names are touched, so a failure leaves the selection as it was.
  selection.selected = QUOL_TRY(resolve_components(manifest, side, wanted));
  // Only the names asked for leave the list; a component pulled in as their requirement is not
  // removed from it.
  std::erase_if(selection.deselected, [&](const std::string& name) {
    return std::find(extra.begin(), extra.end(), name) != extra.end();
  });
  return {};
}

Result<std::vector<RuntimeFile>> selected_files(const RuntimeManifest& manifest, InstallSide side,
                                                const std::vector<std::string>& names) {
  const std::vector<std::string> resolved = QUOL_TRY(resolve_components(manifest, side, names));
  std::vector<RuntimeFile> files;
  for (const RuntimeFile& file : manifest.files) {
    // The binary search relies on the byte order in which resolve_components returns its names.
    if (std::binary_search(resolved.begin(), resolved.end(), file.component))
      files.push_back(file);
  }
  return files;
}

Result<void> check_reserved_paths(std::span<const RuntimeFile> files) {
  for (const RuntimeFile& file : files) {
    const std::string lower = util::ascii_lower(file.path);
    bool reserved = false;
    if (engines::is_loader_slot_dll_name(lower)) {
      // The lower-cased path is compared, so "DINPUT8.dll" is not refused here, though
      // has_proxy_file, which compares exactly, does not count it as the proxy.
      reserved = lower != kProxy;
    } else {
      // These are prefix tests: "quol/.install" covers the install lock "quol/.install.lock" as
      // well as any longer name that starts that way.
      reserved = lower.starts_with("quol/chain/") || lower.starts_with("quol/backups/") ||
                 lower.starts_with("quol/.install") || lower.starts_with("quol/.staging-") ||
                 (lower == "quol/chain.ini" && !file.config);
    }
    if (reserved) {
      return std::unexpected(util::error_new(
          ErrorCode::Refused,
          fmt::format("a runtime cannot own {}: other proxy slots and installer recovery paths "
                      "are reserved",
                      file.path)));
    }
  }
  return {};
}

bool has_proxy_file(std::span<const RuntimeFile> files) {
  return std::any_of(files.begin(), files.end(),
                     [](const RuntimeFile& file) { return file.path == kProxy; });
}

Result<void> require_proxy_file(std::span<const RuntimeFile> files) {
  if (has_proxy_file(files))
    return {};
  return std::unexpected(util::invalid_argument(
      fmt::format("the selected components have no {}; select core", kProxy)));
}

}  // namespace quol::install

// What a DLL offered to the library import is: a Quol plugin, an EMF mod DLL, a native DLL mod
// (plain, DirectInput8 proxy or chain loader), another engine's mod or loader, or something the
// library refuses; with the small DLL tests the rest of the import shares (the XHL-Core
// native-plugin host, a folder's one DirectInput8 proxy mod, loader-slot entry names) and the
// default names of imports.
//
// Classification never fails: a DLL that cannot be read or used is a `Refused` found thing whose
// description says why. Files are mapped, never copied into memory, and each is identified (read
// and hashed) once per classification.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "manage/formats/json_value.hpp"
#include "manage/formats/pe.hpp"
#include "manage/library/report.hpp"

namespace quol::library {

// The found thing a DLL file is, by the first rule that applies: unreadable (Refused, the system's
// message); no 64-bit Windows DLL (Refused); Quol's own loader (Refused); a Quol plugin
// ("quol_plugin_main"); an EMF mod DLL ("emf_mod_load"); a chain loader (a native DLL mod); what
// the engines recognise (another engine's mod or loader); a DirectInput8 proxy (a native DLL
// mod); else a plain DLL (a native DLL mod, loaded early). Beyond the first two refusals the id is
// the name id of the file stem (`name_mod_id`; a native DLL mod's id: "xhl-core" for the XHL-Core
// host, the slug and six hex digits of the file's SHA-256 under a loader-slot name) and the
// version "0.0.0", except that another engine's mod DLL takes the version of its version resource
// when it has one.
FoundMod classify_dll(const std::filesystem::path& path);

// Whether the image is the XHL-Core native-plugin host: a 64-bit DLL exporting
// "DirectInput8Create" that holds both "XHL-Native-Plugin-Host.log" and "native-plugin.ini" (any
// ASCII case, as 8-bit or UTF-16LE text).
bool is_xhl_plugin_host(pe::Bytes image);

// The folder's one DirectInput8 proxy DLL mod: among its DLL files (path order), those with a
// loader-slot name that classify as a native DLL mod and export "DirectInput8Create". Exactly one
// gives its path; none or several give nothing, as does a folder that cannot be read.
std::optional<std::filesystem::path> scan_folder_dlls(const std::filesystem::path& folder);

// The loader slot of a folder entry: its index among the 13 loader-slot DLL names (ASCII case
// ignored) and the entry's file name as text; nothing for any other name.
std::optional<std::pair<std::size_t, std::string>> entry_file_name(
    const std::filesystem::path& entry);

// The entry DLL name used when a found mod names none.
inline std::string_view default_dll_name() {
  return "mod.dll";
}
// The file name a plugin keeps when its source path has no file name.
inline std::string_view default_plugin_dll_name() {
  return "plugin.dll";
}
// The version of a mod that names none.
inline std::string_view default_version() {
  return "0.0.0";
}

// The string value of an object's member (the last one when keys repeat); nothing when the
// member is missing or no string, or the value no object.
std::optional<std::string> json_string_member(const json::Value& object, std::string_view key);

}  // namespace quol::library

// DLL identification: what a DLL file is, as one `DllIdentity`.
//
// The identification ladder reads the image with the PE reader and answers, in this order: not a
// usable DLL (no PE image, or not a 64-bit x86-64 DLL), the framework's own proxy (its
// "QuolProxyInfo" export, its "QuolProxy/" marker, or the core path older proxies hold), EMF's
// loader (its exports), a Wine builtin stub, another mod loader (engine detection), another dinput8
// proxy, or a plain 64-bit DLL. Every identity made from bytes carries the file's size, SHA-256 and
// a one-line description of why its kind was chosen.
//
// Files are mapped, never copied into memory, so an image of hundreds of megabytes is identified
// in about the time one read of it takes; a file shortened while it is read is a read error. The
// cached form keeps identities for the life of the process, keyed by path and file stamp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "manage/formats/pe.hpp"
#include "manage/foundation/error.hpp"
#include "manage/foundation/file_stamp.hpp"
#include "manage/records/enums.hpp"

namespace quol::pe {

// What is known about one DLL file. A file that does not exist is the all-absent identity: every
// optional field absent and `kind` none.
struct DllIdentity {
  std::optional<std::uint64_t> size;         // bytes
  std::optional<std::string> sha256;         // 64 lowercase hex digits
  std::optional<std::uint32_t> proxy_abi;    // only when `kind` is quol
  std::optional<std::string> proxy_version;  // only when the proxy's marker carries one
  EngineKind kind = EngineKind::None;
  std::optional<std::string> description;  // why `kind` was chosen
  bool operator==(const DllIdentity&) const = default;
};

// The identity of an image's bytes. Never fails: bytes that are no 64-bit DLL are `notdll`, with
// the reader's refusal ("not a PE file: ...") or "not a 64-bit DLL (machine 0x014c, magic 0x10b,
// characteristics 0x2102)" as the description.
DllIdentity identify_dll(Bytes image);

// The identity of the file at `path` (links followed): the all-absent identity when it does not
// exist; fails with "reading {path}: {system message}" when it cannot be read (a folder, a FIFO
// or a device too), the code from the failure, and with "reading {path}: the file shrank while it
// was read" when it was shortened meanwhile.
Result<DllIdentity> identify_dll_file(const std::filesystem::path& path);

// `identify_dll_file` through the process-wide identification cache: an unchanged file (same path,
// same stamp) is not read again. Failures, missing files and files that changed while they were
// read are not stored.
Result<DllIdentity> identify_dll_file_cached(const std::filesystem::path& path);

// The process-wide identification cache, created on first use, at most 256 entries.
util::FileStampCache<DllIdentity>& dll_identity_cache();

}  // namespace quol::pe

// Fuzzes the PE reader and the DLL identification: any bytes either parse, with export names that
// are non-empty valid UTF-8, or are refused with one of the reader's fixed reasons; identification
// never fails, always carries the size, digest and a description, and its kind agrees with the
// reader's answers (notdll exactly when the bytes are no 64-bit DLL, an ABI exactly for quol).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/unicode.hpp"
#include "manage/engines/dll_identity.hpp"
#include "manage/formats/pe.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr std::array<std::string_view, 16> kReasons = {
    "no MZ header",          "truncated DOS header",       "no PE signature",
    "truncated COFF header", "no optional header",         "unknown optional header",
    "truncated optional header", "short optional header",  "truncated data directories",
    "truncated section table",   "section outside file",   "bad export directory",
    "too many export names",     "bad export name table",  "bad export name RVA",
    "unterminated export name"};

bool contains_nocase(std::string_view haystack, std::string_view lower_needle) {
  return std::search(haystack.begin(), haystack.end(), lower_needle.begin(), lower_needle.end(),
                     [](char a, char b) {
                       return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a) == b;
                     }) != haystack.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quol;
  const pe::Bytes bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto parsed = pe::parse_pe(bytes);
  if (parsed) {
    check(parsed->export_names.size() <= pe::kMaxExportNames);
    for (const std::string& name : parsed->export_names)
      check(!name.empty() && host::unicode::is_valid_utf8(name));
  } else {
    check(parsed.error().code == ErrorCode::Parse);
    const std::string& message = parsed.error().message;
    check(message.starts_with("not a PE file: "));
    check(std::ranges::find(kReasons, std::string_view(message).substr(15)) != kReasons.end());
  }
  const bool x64 = pe::is_x64_dll(bytes);
  check(!x64 || parsed);

  if (auto marker = pe::find_proxy_marker(bytes)) {
    check(text.find("QuolProxy/") != std::string_view::npos);
    check(!marker->version || (!marker->version->empty() && marker->version->size() <= 64));
  }
  check(pe::find_text_nocase(bytes, "QuolProxy") == (contains_nocase(text, "quolproxy") ||
                                                      contains_nocase(text, std::string_view(
                                                          "q\0u\0o\0l\0p\0r\0o\0x\0y\0", 18))));

  const pe::DllIdentity id = pe::identify_dll(bytes);
  check(id.size == size);
  check(id.sha256 && id.sha256->size() == 64);
  check(id.description && !id.description->empty());
  check((id.kind == EngineKind::NotDll) == !x64);
  check(id.proxy_abi.has_value() == (id.kind == EngineKind::Quol));
  check(!id.proxy_version || id.kind == EngineKind::Quol);
  check(id.kind != EngineKind::None);
  return 0;
}

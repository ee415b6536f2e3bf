/*
 * Converts the runtime manifest between JSON and its record through the field tables declared in
 * the header; the manifest rules are not checked here.
 */
#include "manage/bundle/manifest.hpp"

namespace quol::records {

Result<RuntimeManifest> runtime_manifest_from_slice(std::string_view bytes) {
  return json::from_text<RuntimeManifest>(bytes);
}

Result<RuntimeManifest> runtime_manifest_from_value(const json::Value& value) {
  return json::from_value<RuntimeManifest>(value);
}

Result<std::string> runtime_manifest_text(const RuntimeManifest& manifest) {
  std::string text = QUOL_TRY(json::to_text(manifest));
  text += '\n';
  return text;
}

}  // namespace quol::records

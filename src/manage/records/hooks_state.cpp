/*
 * Parses a hook report through the generic JSON reader, driven by the `RecordOf` field tables.
 */
#include "manage/records/hooks_state.hpp"

namespace quol::records {

Result<HooksState> hooks_state_from_slice(std::string_view bytes) {
  return json::from_text<HooksState>(bytes);
}

}  // namespace quol::records

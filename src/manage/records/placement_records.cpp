/*
 * Compares ownership markers field by field; a field added to `Marker` counts only once listed
 * here.
 */
#include "manage/records/placement_records.hpp"

namespace quol::records {

bool marker_eq(const Marker& a, const Marker& b) {
  return a.format == b.format && a.kind == b.kind && a.id == b.id && a.version == b.version &&
         a.hash == b.hash;
}

}  // namespace quol::records

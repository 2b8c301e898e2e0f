/*
 * Words simdjson error codes as our errors and sorts out the three codes worth a retry on repaired
 * text.
 */
#include "json/simdjson_errors.h"

#include <fmt/format.h>

namespace kelvane::json::internal {

Error InvalidJson(simdjson::error_code code) {
  return Error(fmt::format("invalid JSON: {}", simdjson::error_message(code)));
}

bool MayBeRepairable(simdjson::error_code code) {
  switch (code) {
    case simdjson::UTF8_ERROR:
    case simdjson::STRING_ERROR:
    case simdjson::NUMBER_ERROR:
      return true;
    // Structural errors, for instance, land here, since RepairInput leaves structure alone.
    default:
      return false;
  }
}

}  // namespace kelvane::json::internal

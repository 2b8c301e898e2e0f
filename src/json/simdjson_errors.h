// How the JSON readers turn simdjson's error codes into our errors, and which codes the input
// repair (repair.h) may cure. Internal to src/json: it pulls in simdjson.h.
//
// Stateless; safe from any thread.

#ifndef KELVANE_JSON_SIMDJSON_ERRORS_H_
#define KELVANE_JSON_SIMDJSON_ERRORS_H_

#include <simdjson.h>

#include "base/error.h"

namespace kelvane::json::internal {

// "invalid JSON: <simdjson's text for code>".
Error InvalidJson(simdjson::error_code code);

// Whether `code` may come from input that RepairInput rewrites into something simdjson accepts:
// invalid UTF-8, a lone surrogate escape, or a number beyond what the parser holds.
bool MayBeRepairable(simdjson::error_code code);

}  // namespace kelvane::json::internal

#endif  // KELVANE_JSON_SIMDJSON_ERRORS_H_

/*
 * Combines several handlers behind one Handler without a lock of its own; each call walks the list
 * on the calling thread, so a slow handler delays those after it.
 */
#include "log/multi_handler.h"

#include <utility>

namespace kelvane::log {

MultiHandler::MultiHandler(std::vector<std::shared_ptr<Handler>> handlers)
    : handlers_(std::move(handlers)) {}

bool MultiHandler::Enabled(Level level) const {
  for (const auto& handler : handlers_) {
    if (handler->Enabled(level)) return true;
  }
  return false;
}

Status MultiHandler::Handle(const Record& record) {
  for (const auto& handler : handlers_) {
    Record copy = record;
    if (Status status = handler->Handle(copy); !status) return status;
  }
  return Ok();
}

}  // namespace kelvane::log

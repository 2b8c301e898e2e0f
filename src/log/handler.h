// Handler: where log records go. Implementations must be safe to call from any thread.

#ifndef KELVANE_LOG_HANDLER_H_
#define KELVANE_LOG_HANDLER_H_

#include "base/error.h"
#include "log/record.h"

namespace kelvane::log {

class Handler {
 public:
  virtual ~Handler() = default;

  // Whether records of `level` are taken.
  virtual bool Enabled(Level level) const = 0;

  // Writes or queues one record. The handler may keep a copy; `record` stays the caller's.
  virtual Status Handle(const Record& record) = 0;
};

}  // namespace kelvane::log

#endif  // KELVANE_LOG_HANDLER_H_

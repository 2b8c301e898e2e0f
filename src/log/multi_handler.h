// MultiHandler: fans each record out to an ordered list of handlers (the console first, then the
// log server).
//
// Thread-safe as far as its handlers are: the list itself never changes after construction.

#ifndef KELVANE_LOG_MULTI_HANDLER_H_
#define KELVANE_LOG_MULTI_HANDLER_H_

#include <memory>
#include <vector>

#include "base/error.h"
#include "log/handler.h"
#include "log/record.h"

namespace kelvane::log {

class MultiHandler final : public Handler {
 public:
  // Shares ownership of every handler in `handlers`, which must not hold null.
  explicit MultiHandler(std::vector<std::shared_ptr<Handler>> handlers);

  // True at the first handler, in list order, that takes `level`; false when none does.
  bool Enabled(Level level) const override;

  // Gives each handler in list order a copy of `record` of its own, so that nothing one handler
  // does to its copy shows in the next. Handlers are not asked Enabled first. The first failure
  // stops the round and is returned; the handlers after it do not get the record.
  Status Handle(const Record& record) override;

  const std::vector<std::shared_ptr<Handler>>& handlers() const { return handlers_; }

 private:
  const std::vector<std::shared_ptr<Handler>> handlers_;
};

}  // namespace kelvane::log

#endif  // KELVANE_LOG_MULTI_HANDLER_H_

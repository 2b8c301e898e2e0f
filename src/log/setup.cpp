#include "log/setup.h"

#include <cstdio>
#include <source_location>
#include <utility>
#include <vector>

#include "log/console_handler.h"
#include "log/multi_handler.h"
#include "log/seq_sink.h"

namespace kelvane::log {

LoggerSetup SetupLogger() {
  auto console = std::make_shared<ConsoleHandler>(
      stdout, ConsoleOptions{.min_level = Level::kDebug, .add_source = true});
  std::shared_ptr<SeqSink> sink =
      SeqSink::Create(kSeqUrl, SeqOptions{.batch_size = 1,
                                          .flush_interval = std::chrono::milliseconds(500),
                                          .min_level = Level::kDebug,
                                          .add_source = true});
  if (sink != nullptr) {
    auto logger = std::make_shared<const Logger>(
        std::make_shared<MultiHandler>(std::vector<std::shared_ptr<Handler>>{console, sink}));
    return {std::move(logger), [sink] { sink->Close(); }};
  }
  auto logger = std::make_shared<const Logger>(console);
  logger->Log(Level::kWarn, "Seq server unavailable - logging to console only",
              {{"seq_url", kSeqUrl}, {"fallback", "console"}}, std::source_location::current());
  return {std::move(logger), [] {}};
}

}  // namespace kelvane::log

/*
 * Puts the logger together from the settings and pairs it with the function that shuts it down.
 * The console handler is built in either case; a server address adds a sink beside it, with one
 * multi-handler in front of both. When no sink can be created, the logger keeps to the console and
 * logs a warning. The close function has work to do only when there is a sink.
 */
#include "log/setup.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <source_location>
#include <utility>
#include <vector>

#include "log/console_handler.h"
#include "log/multi_handler.h"
#include "log/seq_sink.h"

namespace kelvane::log {

namespace {

// A POST carries at most this many events; with the flush interval this bounds both the number
// of requests and their size.
constexpr std::size_t kMaxEventsPerPost = 1000;

}  // namespace

std::string DroppedEventsReport(std::string_view seq_url, std::uint64_t dropped) {
  return fmt::format(
      "log server {}: {} log {} could not be delivered and {} dropped "
      "(-seq \"\" turns the log server off)\n",
      seq_url, dropped, dropped == 1 ? "event" : "events", dropped == 1 ? "was" : "were");
}

LoggerSetup SetupLogger(const LogSettings& settings) {
  auto console = std::make_shared<ConsoleHandler>(
      settings.console, ConsoleOptions{.min_level = settings.min_level, .add_source = true});
  if (settings.seq_url.empty()) return {std::make_shared<const Logger>(console), [] {}};

  std::shared_ptr<SeqSink> sink =
      SeqSink::Create(settings.seq_url, SeqOptions{.batch_size = kMaxEventsPerPost,
                                                   .flush_interval = std::chrono::milliseconds(500),
                                                   .min_level = settings.min_level,
                                                   .add_source = true});
  if (sink != nullptr) {
    auto logger = std::make_shared<const Logger>(
        std::make_shared<MultiHandler>(std::vector<std::shared_ptr<Handler>>{console, sink}));
    // The flag sits behind a shared pointer because std::function needs a callable it can copy,
    // which an atomic is not; copies of the close function thus share one flag and report once
    // between them.
    std::function<void()> close = [sink, url = settings.seq_url, report = settings.report,
                                   warn = settings.min_level <= Level::kWarn,
                                   reported = std::make_shared<std::atomic<bool>>(false)] {
      sink->Close();
      // Said once, at the end, so that a missing server costs one line rather than one per
      // event.
      if (reported->exchange(true)) return;
      // Read after Close, so that events given up during the last sending count too. A minimum
      // level above kWarn silences the line.
      if (const std::uint64_t dropped = sink->dropped(); dropped > 0 && warn) {
        const std::string line = DroppedEventsReport(url, dropped);
        std::fwrite(line.data(), 1, line.size(), report);
        std::fflush(report);
      }
    };
    return {std::move(logger), std::move(close)};
  }
  auto logger = std::make_shared<const Logger>(console);
  logger->Log(Level::kWarn, "Seq server unavailable - logging to console only",
              {{"seq_url", settings.seq_url}, {"fallback", "console"}},
              std::source_location::current());
  return {std::move(logger), [] {}};
}

}  // namespace kelvane::log

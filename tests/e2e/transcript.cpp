/*
 * Splits captured shell output into log records and everything else. ForEachLine cuts the text
 * into lines and LogStart finds where, if at all, a record begins in each; WithoutLogLines keeps
 * what comes before that point, LogLines what follows. CountLogs takes raw output, while FindLog
 * takes lines already separated.
 */
#include "e2e/transcript.h"

#include <algorithm>

namespace kelvane::testing {

namespace {

// The position where a log record starts in `line`, after any prompts, or npos.
std::size_t LogStart(std::string_view line) {
  // For "> > time=1" the result is 4.
  std::size_t position = 0;
  while (line.substr(position).starts_with("> ")) position += 2;
  return line.substr(position).starts_with("time=") ? position : std::string_view::npos;
}

// Each line is passed with its line feed; a last line without one is passed as it is.
template <typename Visit>
void ForEachLine(std::string_view out, Visit visit) {
  while (!out.empty()) {
    const std::size_t feed = out.find('\n');
    const std::size_t length = feed == std::string_view::npos ? out.size() : feed + 1;
    visit(out.substr(0, length));
    out.remove_prefix(length);
  }
}

}  // namespace

std::string WithoutLogLines(std::string_view out) {
  std::string kept;
  ForEachLine(out, [&](std::string_view line) {
    const std::size_t start = LogStart(line);
    // "> time=1 x\nok\n" becomes "> ok\n", as the record's line feed goes with it.
    kept.append(start == std::string_view::npos ? line : line.substr(0, start));
  });
  return kept;
}

std::vector<std::string> LogLines(std::string_view out) {
  std::vector<std::string> lines;
  ForEachLine(out, [&](std::string_view line) {
    const std::size_t start = LogStart(line);
    if (start == std::string_view::npos) return;
    line.remove_prefix(start);
    if (line.ends_with('\n')) line.remove_suffix(1);
    lines.emplace_back(line);
  });
  return lines;
}

int FindLog(const std::vector<std::string>& logs, std::string_view text) {
  const auto it = std::ranges::find_if(
      logs, [&](const std::string& line) { return line.find(text) != std::string::npos; });
  return it == logs.end() ? -1 : static_cast<int>(it - logs.begin());
}

int CountLogs(std::string_view out, std::string_view text) {
  const std::vector<std::string> logs = LogLines(out);
  // Counts lines, so a text occurring twice in one record counts once.
  return static_cast<int>(std::ranges::count_if(
      logs, [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

}  // namespace kelvane::testing

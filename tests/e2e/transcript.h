// Separating what the program prints for the user from its console log lines.
//
// The shell's output and the log share standard output, so a log record written while the shell
// waits after its prompt follows the prompt on the same line ("> time=... level=INFO ...").

#ifndef KELVANE_TESTS_E2E_TRANSCRIPT_H_
#define KELVANE_TESTS_E2E_TRANSCRIPT_H_

#include <string>
#include <string_view>
#include <vector>

namespace kelvane::testing {

// `out` without its log lines: every line, or rest of a line after shell prompts, that starts
// with "time=" is removed together with its line feed, so the prompt before it joins the line
// that follows.
std::string WithoutLogLines(std::string_view out);

// The log lines of `out` (prompts before them removed), in order.
std::vector<std::string> LogLines(std::string_view out);

// The index in `logs` of the first line holding `text`, or -1.
int FindLog(const std::vector<std::string>& logs, std::string_view text);

// How many log lines of `out` hold `text`.
int CountLogs(std::string_view out, std::string_view text);

}  // namespace kelvane::testing

#endif  // KELVANE_TESTS_E2E_TRANSCRIPT_H_

#include "app/dump_mode.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/stop_signals.h"
#include "dump/dump_command.h"
#include "dump/identifier.h"

namespace kelvane::app {

int RunDump(const Options& options) {
  // Nothing is saved on the way out, so an interrupt may end the dump at once; and a reader
  // that stops early (`| head`) ends it quietly, as it does any other program.
  if (Status restored = RestoreDefaultSignals(); !restored) {
    std::fprintf(stderr, "%s\n", restored.error().message().c_str());
  }
  std::vector<dump::Note> notes;
  const Status dumped = dump::DumpDatabase(std::string(kBasePath), *options.dump, options.dialect,
                                           STDOUT_FILENO, "standard output", &notes);
  for (const dump::Note& note : notes) {
    std::fprintf(stderr, "table %s: %s\n", dump::QuoteIdentifier(note.table).c_str(),
                 note.text.c_str());
  }
  if (!dumped) {
    std::fprintf(stderr, "%s\n", dumped.error().message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace kelvane::app

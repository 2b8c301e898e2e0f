// LocalBackend: the shell's backend over the databases of this process, through a statement engine
// of its own and the shared registry.
//
// Not thread-safe: the shell's thread uses it. The registry guards itself.

#ifndef KELVANE_SHELL_LOCAL_BACKEND_H_
#define KELVANE_SHELL_LOCAL_BACKEND_H_

#include "engine/engine.h"
#include "shell/backend.h"
#include "storage/registry.h"

namespace kelvane::shell {

class LocalBackend final : public Backend {
 public:
  // A backend with no database selected over `registry`, which must outlive it.
  explicit LocalBackend(storage::Registry* registry);

  Expected<query::Result> Execute(std::string_view statement,
                                  std::span<const value::Value> params) override;
  bool has_catalogue() const override { return true; }
  Expected<std::vector<std::string>> ListDatabases() const override;
  Expected<std::vector<std::string>> ListTables() const override;
  std::shared_ptr<const storage::Database> SelectedDatabase() const override;

 private:
  storage::Registry* const registry_;
  engine::Engine engine_;
};

}  // namespace kelvane::shell

#endif  // KELVANE_SHELL_LOCAL_BACKEND_H_

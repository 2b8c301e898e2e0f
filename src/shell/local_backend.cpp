/*
 * Splits the backend's calls between the shared registry, which lists the databases, and its own
 * engine, which runs statements and answers for the tables and the selected database.
 */
#include "shell/local_backend.h"

namespace kelvane::shell {

LocalBackend::LocalBackend(storage::Registry* registry)
    : registry_(registry), engine_(nullptr, registry) {}

Expected<query::Result> LocalBackend::Execute(std::string_view statement,
                                              std::span<const value::Value> params) {
  return engine_.Execute(statement, params);
}

// Asks the registry directly, so the engine's selection plays no part.
Expected<std::vector<std::string>> LocalBackend::ListDatabases() const { return registry_->List(); }

Expected<std::vector<std::string>> LocalBackend::ListTables() const { return engine_.ListTables(); }

std::shared_ptr<const storage::Database> LocalBackend::SelectedDatabase() const {
  return engine_.database();
}

}  // namespace kelvane::shell

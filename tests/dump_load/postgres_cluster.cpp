/*
 * Keeps the outcome of a single start attempt in a function-local static, so a failed start is not
 * retried: each later call reports the same error and returns null.
 */
#include "dump_load/postgres_cluster.h"

#include <gtest/gtest.h>

namespace kelvane::testing {

PostgresCluster* SharedCluster() {
  static Expected<std::unique_ptr<PostgresCluster>> cluster = [] {
    ClusterSettings settings;
    settings.server_settings = {"fsync=off", "synchronous_commit=off", "full_page_writes=off"};
    return PostgresCluster::Start(settings);
  }();
  if (!cluster) {
    ADD_FAILURE() << "cannot start PostgreSQL: " << cluster.error().message();
    return nullptr;
  }
  return cluster->get();
}

}  // namespace kelvane::testing

// The dump-load tests' PostgreSQL 15 cluster (see postgres/postgres_cluster.h): one for the
// whole test program, with durability switched off (fsync, synchronous commits and full-page
// writes), since nothing it holds has to outlive the run.
//
// SharedCluster is safe from the test threads that GoogleTest runs one at a time.

#ifndef KELVANE_TESTS_DUMP_LOAD_POSTGRES_CLUSTER_H_
#define KELVANE_TESTS_DUMP_LOAD_POSTGRES_CLUSTER_H_

#include "postgres/postgres_cluster.h"

namespace kelvane::testing {

// The one cluster of this test program, started on first use and stopped when the program ends.
// Fails the calling test when no cluster can be started.
PostgresCluster* SharedCluster();

}  // namespace kelvane::testing

#endif  // KELVANE_TESTS_DUMP_LOAD_POSTGRES_CLUSTER_H_

// What the benchmarks over a cluster of server processes share: the
// settings from the environment, the nodes' listening ports and output,
// timings and their medians, and a timed run of single-row inserts.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <initializer_list>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/sql_pair.h"
#include "server/config.h"
#include "tests/support/local_cluster.h"
#include "tests/support/server_proc.h"

namespace cluster_nodes {

// The variable's value when it is a positive number, else dflt.
inline int64_t env_or(const char* name, int64_t dflt) {
  const char* v = getenv(name);
  return v && atoll(v) > 0 ? atoll(v) : dflt;
}

// The options of a cluster of two nodes of the given roles, each with the
// qova.ini lines ini, after the client's set-up (no reply time-out: the
// benchmarks' statements run longer). QV_BENCH_QOVA names another server
// binary (a saved build to compare with).
inline qvtest::ClusterOptions two_nodes(const char* role1, const char* role2, const char* ini) {
  qvclient::init_program();
  g_nio_timeout = 0;
  qvtest::use_sysdba_password(sql_pair::kPassword);
  qvtest::ClusterOptions o;
  const char* other = getenv("QV_BENCH_QOVA");
  o.program = other && *other ? other : QOVA_BIN;
  o.nodes = 2;
  o.roles = {{1, role1}, {2, role2}};
  o.ini = {{1, ini}, {2, ini}};
  return o;
}

// The client port node id announced, 0 before it did.
inline int listen_port(const qvtest::LocalCluster& c, int id) {
  const std::string out = c.output(id);
  size_t at = out.find("Listening at port");
  return at == std::string::npos ? 0 : atoi(out.c_str() + at + strlen("Listening at port"));
}

// The end of each node's output, to stderr.
inline void dump_outputs(const qvtest::LocalCluster& c, std::initializer_list<int> ids) {
  for (int id : ids) {
    std::string out = c.output(id);
    fprintf(stderr, "node %d output (end):\n%s\n", id, out.substr(out.size() > 3000 ? out.size() - 3000 : 0).c_str());
  }
}

// Starts the cluster of o and waits until every node of ids listens; port
// then holds each node's client port (by node id). False, with the
// outputs dumped, when a node did not come up.
inline bool start_cluster(std::unique_ptr<qvtest::LocalCluster>& cluster, const qvtest::ClusterOptions& o,
                          std::initializer_list<int> ids, int* port) {
  cluster = std::make_unique<qvtest::LocalCluster>(o);
  cluster->start_all();
  for (int id : ids) {
    if (!cluster->wait_started(id, 1, qvtest::kServerStartMs) ||
        !cluster->wait_text(id, "out.txt", "Listening at port", 1, qvtest::kServerStartMs)) {
      dump_outputs(*cluster, ids);
      return false;
    }
    port[id] = listen_port(*cluster, id);
  }
  return true;
}

inline double secs_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The medians of a step's runs from the store's node (local) and from the
// other node (remote), and their ratio, printed under the header of
// print_ratio_head and kept as the counter <name>_ratio.
inline void print_ratio_head(int rounds) {
  printf("\n%-10s %12s %12s %14s   (medians of %d rounds)\n", "step", "local ms", "remote ms", "local/remote",
         rounds);
}
inline void print_ratio(benchmark::State& state, const char* name, const std::vector<double>& local_secs,
                        const std::vector<double>& remote_secs) {
  double local = median(local_secs), remote = median(remote_secs);
  printf("%-10s %12.1f %12.1f %14.2f\n", name, local * 1e3, remote * 1e3, local / remote);
  state.counters[std::string(name) + "_ratio"] = local / remote;
}

// Seconds of rows single-row INSERTs (insert_of(i) the statement of row i)
// committed every per_trans rows, the session's auto-commit off; -1 on a
// failure.
inline double timed_inserts(RDBC* c, int64_t rows, int64_t per_trans,
                            const std::function<std::string(int64_t)>& insert_of) {
  bool ok = sql_pair::qv_ok(c, "SET AUTO_COMMIT TO OFF");
  auto t0 = std::chrono::steady_clock::now();
  for (int64_t i = 0; ok && i < rows; i++) {
    ok = sql_pair::qv_ok(c, insert_of(i));
    if (ok && (i + 1) % per_trans == 0) ok = sql_pair::qv_ok(c, "COMMIT");
  }
  double t = secs_since(t0);
  return ok ? t : -1;
}

}  // namespace cluster_nodes

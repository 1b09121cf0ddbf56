// Clients of both servers of a sql_pair comparison behind one face, and the
// timing of several client threads: each opens (and prepares) its own
// connection before the clock starts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/sql_pair.h"
#include "tests/support/test_thd.h"

namespace sql_pair {

// A PostgreSQL statement that returns no error; the error is printed.
inline bool pg_ok(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) fprintf(stderr, "PostgreSQL: %s\n%s", sql.substr(0, 200).c_str(), PQerrorMessage(c));
  PQclear(r);
  return ok;
}

// One side's clients.
struct Side {
  std::function<void*()> open;
  std::function<void(void*)> close;
  std::function<bool(void*, const std::string&)> exec;                         // committed by autocommit
  std::function<int64_t(void*, const std::string&)> read;                      // rows read to the end, -1 on error
  std::function<bool(void*, const std::vector<std::string>&)> in_transaction;  // one transaction
  std::function<bool(void*)> prepare;  // run on each connection before the clock; may be empty
  bool per_thread_context = false;     // our link client needs a thread context
};

inline Side qova_side(const Qova& q) {
  Side d;
  d.open = [&q]() -> void* { return connect_qova(q); };
  d.close = [](void* c) { qvclient::disconnect(static_cast<RDBC*>(c)); };
  d.exec = [](void* c, const std::string& sql) { return qv_ok(static_cast<RDBC*>(c), sql); };
  d.read = [](void* c, const std::string& sql) { return qv_read_rows(static_cast<RDBC*>(c), sql); };
  d.in_transaction = [](void* c, const std::vector<std::string>& sqls) {
    RDBC* r = static_cast<RDBC*>(c);
    if (!qv_ok(r, "SET AUTO_COMMIT TO OFF")) return false;
    for (const std::string& sql : sqls)
      if (!qv_ok(r, sql)) return false;
    return qv_ok(r, "COMMIT") && qv_ok(r, "SET AUTO_COMMIT TO ON");
  };
  d.per_thread_context = true;
  return d;
}

inline Side pg_side(pg_cluster::Cluster& pg) {
  Side d;
  d.open = [&pg]() -> void* { return pg_cluster::connect(pg, kPassword); };
  d.close = [](void* c) { PQfinish(static_cast<PGconn*>(c)); };
  d.exec = [](void* c, const std::string& sql) { return pg_ok(static_cast<PGconn*>(c), sql); };
  d.read = [](void* c, const std::string& sql) { return pg_read_rows(static_cast<PGconn*>(c), sql); };
  d.in_transaction = [](void* c, const std::vector<std::string>& sqls) {
    auto* p = static_cast<PGconn*>(c);
    if (!pg_ok(p, "BEGIN")) return false;
    for (const std::string& sql : sqls)
      if (!pg_ok(p, sql)) return false;
    return pg_ok(p, "COMMIT");
  };
  return d;
}

// Runs work(side, conn, thread) on `threads` threads, each with a connection
// of its own opened (and prepared) before the clock starts; returns the
// seconds between all connections being ready and the last thread ending,
// or -1 on a failure.
inline double timed_clients(const Side& side, int threads,
                            const std::function<bool(const Side&, void*, int)>& work) {
  std::mutex mu;
  std::condition_variable cv;
  int ready = 0;
  bool go = false, failed = false;
  std::vector<std::thread> pool;
  std::chrono::steady_clock::time_point t0;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      std::unique_ptr<qvtest::ThdScope> scope;
      if (side.per_thread_context) scope = std::make_unique<qvtest::ThdScope>();
      void* conn = side.open();
      bool usable = conn && (!side.prepare || side.prepare(conn));
      {
        std::unique_lock<std::mutex> g(mu);
        if (!usable) failed = true;
        if (++ready == threads) {
          t0 = std::chrono::steady_clock::now();
          go = true;
          cv.notify_all();
        }
        cv.wait(g, [&] { return go; });
      }
      bool ok = usable && work(side, conn, t);
      if (conn) side.close(conn);
      std::lock_guard<std::mutex> g(mu);
      if (!ok) failed = true;
    });
  for (std::thread& th : pool) th.join();
  if (failed) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace sql_pair

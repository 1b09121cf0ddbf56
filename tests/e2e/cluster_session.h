// Sessions of SYSDBA on the nodes of a LocalCluster and the small reads the
// cluster scenarios make through them.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "net/wire_msg.h"
#include "tests/support/ledger.h"
#include "tests/support/local_cluster.h"
#include "tests/support/server_proc.h"
#include "tests/support/wire_client.h"

namespace clutest {

constexpr const char* kPassword = "Cluster_126";

// The rows of a query on a logged-in connection, fields joined by ',' and
// rows by ';'; "E:" and the text on an error.
inline std::string query(const qvtest::WireClient& c, const std::string& sql) {
  c.put(qvtest::request(sql));
  std::string out;
  for (const WireMsg& m : qvtest::read_reply(c)) {
    if (m.tag == 'E') return "E:" + m.text;
    if (m.tag != 'R') continue;
    std::string row;
    for (const auto& v : m.values) row += (row.empty() ? "" : ",") + v.value_or("NULL");
    out += out.empty() ? row : ";" + row;
  }
  return out;
}

inline qvtest::ClusterOptions options() {
  qvtest::ClusterOptions o;
  o.program = QOVA_BIN;
  qvtest::use_sysdba_password(kPassword);
  return o;
}

// The client port a node printed once it listens.
inline int listen_port(const qvtest::LocalCluster& c, int id) {
  const std::string out = c.output(id);
  size_t at = out.find("Listening at port");
  return at == std::string::npos ? 0 : atoi(out.c_str() + at + strlen("Listening at port"));
}

// A session on each node, by node id (0 unused).
using Sessions = std::vector<std::unique_ptr<qvtest::WireClient>>;

// A new session of SYSDBA on node id in s[id]; the login's answer.
inline std::string log_in(const qvtest::LocalCluster& c, Sessions& s, int id) {
  s[id] = std::make_unique<qvtest::WireClient>(listen_port(c, id), "127.0.0.1", 120);
  s[id]->put(qvtest::login_text(kPassword));
  return s[id]->get(1);
}

// Four nodes, nodes 1 and 2 also log servers of four change-log
// partitions, two copies of every store.
inline qvtest::ClusterOptions two_log_servers() {
  qvtest::ClusterOptions o = options();
  o.nodes = 4;
  for (int id : {1, 2}) o.roles[id] = "MSQWG";
  for (int id : {1, 2, 3, 4}) o.ini[id] = "modify_log_parti_num = 4;\ndefault_copy_num = 2;\nsafely_copy_num = 1;";
  return o;
}

// Starts every node and logs into each once it listens (s[1] ...): "" or
// what went wrong, with the node's output.
inline std::string start_all_and_log_in(qvtest::LocalCluster& c, Sessions& s, int nodes) {
  c.start_all();
  s.resize(static_cast<size_t>(nodes) + 1);
  for (int id = 1; id <= nodes; id++) {
    if (!c.wait_started(id, 1, qvtest::kServerStartMs) ||
        !c.wait_text(id, "out.txt", "Listening at port", 1, qvtest::kServerStartMs))
      return "node " + std::to_string(id) + " did not start:\n" + c.output(id);
    std::string a = log_in(c, s, id);
    if (a != "K") return "node " + std::to_string(id) + " login: " + a + "\n" + c.output(id);
  }
  return "";
}

// The ledger's faults of a table's key column as node `node` reads it; the
// read's own failure is one.
inline std::string rows_faults(const qvtest::Ledger& l, const qvtest::WireClient& c, const std::string& table,
                               const std::string& key, int node, int* lost = nullptr) {
  qvtest::Answer a = qvtest::ask(c, "SELECT CAST(" + key + " AS VARCHAR(12)) FROM " + table);
  if (a.outcome != qvtest::Outcome::committed) return "node " + std::to_string(node) + ": the read failed: " + a.error;
  std::string f = qvtest::ledger_faults(l, qvtest::keys_of(a), lost);
  return f.empty() ? f : "node " + std::to_string(node) + ", " + table + ":\n" + f;
}

// The global stores the serving master m lists with a copy below their
// copy count in state 3 (invalid or missing), as "GSTO_NO:STORE_STA" each;
// "" when every copy is valid. The master's own list is read: the others
// list no records of its groups.
inline std::string stores_short_of_copies(const qvtest::WireClient& m) {
  qvtest::Answer a = qvtest::ask(m, "SELECT CAST(GSTO_NO AS VARCHAR(12)) || ':' || CAST(STORE_STA AS VARCHAR(4)) || "
                                    "':' || CAST(STORE_NUM AS VARCHAR(2)) FROM SYS_GSTORES");
  query(m, "COMMIT");
  if (a.outcome != qvtest::Outcome::committed) return "the read failed: " + a.error;
  if (a.rows.empty()) return "no records listed";
  std::string out;
  for (const std::string& r : a.rows) {
    size_t at = r.find(':'), at2 = r.find(':', at + 1);
    int sta = atoi(r.c_str() + at + 1), copies = atoi(r.c_str() + at2 + 1);
    for (int i = 0; i < copies && i < 3; i++)
      if (((sta >> (2 * i)) & 3) == 3) {
        out += r.substr(0, at2) + " ";
        break;
      }
  }
  return out;
}

// Waits up to 180 s until the serving master m lists every copy valid: the
// copies of a returned node repaired, so that another node may die without
// a store left without a copy. What is still short at the end ("" none).
inline std::string wait_copies_whole(const qvtest::WireClient& m) {
  std::string short_of = stores_short_of_copies(m);
  for (int i = 0; i < 900 && !short_of.empty(); i++) {
    usleep(200000);
    short_of = stores_short_of_copies(m);
  }
  return short_of;
}

}  // namespace clutest

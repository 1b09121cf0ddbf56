// Multi-node calls served by a forked node 3 for this node 2: a directory
// whose path the serving node's mount map does not take fails there with
// 336, malformed bodies (index calls included) with 1138, the redo-log flush reaches the live
// nodes listed and returns normally past a dead one, and the gate notice of
// a node joining two nodes goes to nobody.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "cluster/clu_index_open.h"
#include "cluster/clu_member.h"
#include "cluster/clu_rmc.h"
#include "cluster/clu_space_calls.h"
#include "server/err_no.h"
#include "storage/wal.h"
#include "tests/cluster/node_fixture.h"
#include "tests/support/test_thd.h"

namespace {

constexpr int16_t kCounts = 20;  // the child's flushes and gate notices
std::atomic<int32_t> flushes{0}, gate_notes{0};

int counts(uint16_t, const unsigned char*, int, unsigned char* out, int cap) {
  int32_t v[2] = {flushes.load(), gate_notes.load()};
  if (cap < static_cast<int>(sizeof v)) return 0;
  memcpy(out, v, sizeof v);
  return sizeof v;
}

int note_gate(uint16_t, const unsigned char*, int len, unsigned char*, int) {
  if (len == 2) gate_notes++;
  return 0;
}

void become_node(uint16_t me, int port) {
  become_loopback_node(me, port, {.ids = {2, 3}, .serve = SERVE_RFC | SERVE_RMC | SERVE_CLU_MSG, .handlers = [] {
                                    register_member();
                                    register_space_calls();
                                    register_index_open_calls();
                                    set_rmc_handler(kCounts, counts);
                                    // The gate connection itself needs gates; the notice is what counts.
                                    set_rmc_handler(RMC_NOTIFY_IB_CONNECT, note_gate);
                                  }});
}

std::vector<int32_t> child_counts() {
  uint16_t three = 3;
  int32_t v[2] = {-1, -1};
  rmc_call(kCounts, &three, 1, RMC_ALL_ALIVE, nullptr, 0, v, sizeof v, sizeof v);
  return {v[0], v[1]};
}

}  // namespace

TEST(SpaceCallNodes, ServingNodesAnswerTheirOwnFailuresAndTheQuietCallsPassDeadNodes) {
  quiesce_before_fork();
  TwoNodes nodes(become_node, [] { g_wal.flush_redo_log = [](uint64_t) { flushes++; }; });
  ASSERT_TRUE(nodes.forked());
  qvtest::ThdScope thd;

  // Node 3 has no mount map: no folder is made, and the caller hears why.
  EXPECT_EQ(err_of([] { rmc_cre_dir(3, "/BACKUP/x"); }), err::PATH);
  uint16_t three = 3;
  struct Bad {
    const char* what;
    int16_t code;
    std::vector<uint8_t> body;
  } bad[] = {
      {"directory without its path", RMC_CRE_DIR, {}},
      {"directory path without its zero", RMC_CRE_DIR, {2, 0, 'a', 'b'}},
      {"tablespace cut short", RMC_CRE_SPACE, {3, 0, 'T', 'S', 0, 1, 0}},
      {"datafile change cut short", RMC_CHG_SPACE_FILE, {3, 0, 'T', 'S', 0}},
      {"policy cut short", RMC_ALTER_CONN_POLICY, {1, 0, 0, 0}},
      {"flush with a body", RMC_FLUSH_XLOG, {1}},
      {"gate notice without its node", RMC_NOTIFY_IB_CONNECT, {}},
      {"index opening cut short", RMC_NLOCK_OPEN_TABLE, std::vector<uint8_t>(15, 0)},
      {"valid flag without its byte", RMC_SET_INDEX_VALID, std::vector<uint8_t>(16, 0)},
      {"partition extension cut short", RMC_EXTEND_PARTI, std::vector<uint8_t>(27, 0)},
  };
  // The gate notice is the test's own handler here: its length check is
  // the child's.
  for (const Bad& b : bad) {
    if (b.code == RMC_NOTIFY_IB_CONNECT) continue;
    EXPECT_EQ(err_of([&] {
                rmc_call(b.code, &three, 1, RMC_ALL_ALIVE, b.body.data(), static_cast<int>(b.body.size()), nullptr, 0,
                         0);
              }),
              err::RFC_ARG)
        << b.what;
  }
  EXPECT_EQ(child_counts(), (std::vector<int32_t>{0, 0}));
  // The flush reaches node 3; node 9 is not alive and fails nobody.
  uint16_t with_dead[2] = {3, 9};
  EXPECT_EQ(err_of([&] { rmc_flush_xlog(with_dead, 2); }), 0);
  EXPECT_EQ(err_of([&] { rmc_flush_xlog(&three, 1); }), 0);
  // Node 3 joining two nodes: nobody else to tell. Node 5 joining: node 3.
  EXPECT_EQ(err_of([] { rmc_notify_ib_connect(3); }), 0);
  EXPECT_EQ(child_counts(), (std::vector<int32_t>{2, 0}));
  EXPECT_EQ(err_of([] { rmc_notify_ib_connect(5); }), 0);
  EXPECT_EQ(child_counts(), (std::vector<int32_t>{2, 1}));

  nodes.kill_child();
  EXPECT_EQ(err_of([&] { rmc_flush_xlog(&three, 1); }), 0);
  EXPECT_EQ(err_of([] { rmc_cre_dir(3, "/BACKUP/x"); }), err::NODE_FAILED);
  EXPECT_EQ(err_of([] { rmc_alter_conn_policy(1, 2, nullptr, nullptr, 1, 1, false, 3); }), err::NODE_FAILED);
}

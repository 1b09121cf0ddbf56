// Node-wide ids: database ids from the control file (durable before they are
// handed out, asked of the master), temporary ids around the end of their
// range, GUIDs of a given host, record ids and the replay of their redo item.
#include "catalog/cata_id_gen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cluster/local_cluster.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/host_info.h"
#include "storage/ctl_file.h"
#include "storage/io_fault.h"
#include "storage/remote_call.h"
#include "tests/catalog/cata_fixture.h"
#include "tests/storage/db_fixture.h"
#include "tests/support/test_dir.h"
#include "trans/redo_item.h"

namespace {

using DbIds = DbTest;
using RecIds = DbTest;
using TempIds = cattest::CatalogTest;
using Guids = cattest::CatalogTest;

// Reads the counter as four bytes in host order at offset 80, hence the 84-byte minimum. A shorter
// file gives 0, which no expectation here accepts.
int32_t ctl_db_id_on_disk() {
  std::string s = qvtest::read_file("QHOME/CATA/QOVA.CTL");
  int32_t v = 0;
  if (s.size() >= 84) memcpy(&v, s.data() + 80, 4);
  return v;
}

TEST_F(DbIds, CounterStartsAtTwoAndEachIdIsOnDiskBeforeItIsHandedOut) {
  // The stored value is the next id to hand out, with 2 as its floor: 0 and 1 both yield 2, while
  // 7 yields 7 and then 8.
  struct Case {
    int32_t stored;
    std::vector<int32_t> want;
  } cases[] = {{0, {2, 3, 4}}, {1, {2, 3}}, {7, {7, 8}}};
  for (const Case& c : cases) {
    g_ctl_var.db_id = c.stored;
    for (int32_t want : c.want) {
      EXPECT_EQ(alloc_db_id(), want) << "stored " << c.stored;
      // By the time the id is returned the file already holds the following one, so a restart at
      // this point cannot hand out the same id again.
      EXPECT_EQ(ctl_db_id_on_disk(), want + 1) << "stored " << c.stored;
    }
  }
}

// INT32_MAX is the mark of a used-up range and is not handed out itself. The call that meets it
// raises and leaves the counter there, so it neither overflows nor goes back to 2.
TEST_F(DbIds, TheEndOfTheRangeIsAnErrorNotARestart) {
  g_ctl_var.db_id = INT32_MAX - 1;
  EXPECT_EQ(alloc_db_id(), INT32_MAX - 1);
  EXPECT_EQ(raised([] { alloc_db_id(); }), err::VALUE_RANGE);
  EXPECT_EQ(g_ctl_var.db_id, INT32_MAX);
}

// The injected sync error makes the save fail with error 47. The next call must return 2, so the
// failed one may not leave the counter advanced in memory.
TEST_F(DbIds, AFailedSaveHandsOutNothing) {
  g_ctl_var.db_id = 0;
  io_fault_add(IoFault{IO_SYNC, FAULT_EIO, -1, nullptr, -1, 1});
  EXPECT_EQ(raised([] { alloc_db_id(); }), 47);
  io_fault_clear();
  EXPECT_EQ(alloc_db_id(), 2) << "the id of the failed save is handed out next";
}

TEST_F(DbIds, TheMasterOfTheFirstGroupAllocates) {
  uint16_t me = my_node_id();
  uint16_t other = me == 2 ? 3 : 2;
  struct Case {
    const char* what;
    MasterPair pair;
    bool first_spare;
    int err;  // 0: allocated here
  } cases[] = {
      {"this node first", {me, other}, false, 0},
      {"first is a spare, this node second", {other, me}, true, 0},
      {"another node, not alive", {other, me}, false, err::NODE_FAILED},
      {"no master", {0, 0}, false, err::NODE_FAILED},
  };
  for (const Case& c : cases) {
    // Starts each case from a fresh cluster, because the one before changed the master pair and
    // may have left a spare flag on a node.
    set_single_node_cluster();
    g_ctl_var.db_id = 10;
    masters[0] = c.pair;
    if (c.first_spare) clu_nodes[c.pair.first].flags |= NODE_SPARE;
    if (c.err) {
      EXPECT_EQ(raised([] { alloc_db_id(); }), c.err) << c.what;
      // A refused call leaves the counter at 10; the failure comes without using up an id.
      EXPECT_EQ(g_ctl_var.db_id, 10) << c.what;
    } else {
      EXPECT_EQ(alloc_db_id(), 10) << c.what;
    }
  }
  set_single_node_cluster();
}

TEST_F(TempIds, RangeWrapsAndSkipsIdsInUseInTheSameDatabase) {
  constexpr uint32_t kLast = 0xFFFFFFFFu;
  struct Case {
    const char* what;
    uint32_t seek;
    std::vector<std::pair<int32_t, uint32_t>> in_use;
    int32_t db;
    std::vector<uint32_t> want;
  } cases[] = {
      {"start of the range", FIRST_TEMP_OID, {}, 5, {FIRST_TEMP_OID, FIRST_TEMP_OID + 1}},
      {"wraps after the last", kLast - 1, {}, 5, {kLast - 1, kLast, FIRST_TEMP_OID}},
      {"skips across the wrap", kLast, {{5, kLast}, {5, FIRST_TEMP_OID}}, 5, {FIRST_TEMP_OID + 1}},
      {"other database's ids are free here", kLast, {{5, kLast}, {5, FIRST_TEMP_OID}}, 6, {kLast, FIRST_TEMP_OID}},
  };
  for (const Case& c : cases) {
    for (auto [db, id] : c.in_use) {
      // Placing the cursor on the id just before allocating is what makes that exact id the one in
      // use.
      seek_temp_oid(id);
      ASSERT_EQ(alloc_temp_oid(db), id) << c.what;
    }
    // The set-up moved the cursor, so it is placed again. In the third case it stands on
    // 0xFFFFFFFF, which is taken, as is the first id after the wrap, so FIRST_TEMP_OID + 1 comes
    // out.
    seek_temp_oid(c.seek);
    std::vector<uint32_t> got;
    for (size_t i = 0; i < c.want.size(); i++) got.push_back(alloc_temp_oid(c.db));
    EXPECT_EQ(got, c.want) << c.what;
    // The ids in use outlive a case, so both groups are released; otherwise the next case would
    // skip them.
    for (uint32_t id : got) release_temp_oid(c.db, id);
    for (auto [db, id] : c.in_use) release_temp_oid(db, id);
  }
}

TEST_F(TempIds, ReleaseFreesOnlyWhatIsInUse) {
  seek_temp_oid(FIRST_TEMP_OID + 100);
  uint32_t a = alloc_temp_oid(3);
  release_temp_oid(3, a + 1);  // not in use: nothing
  release_temp_oid(4, a);      // in use in another database only
  seek_temp_oid(a);
  EXPECT_EQ(alloc_temp_oid(3), a + 1) << "still in use in database 3";
  release_temp_oid(3, a);
  release_temp_oid(3, a + 1);
  seek_temp_oid(a);
  EXPECT_EQ(alloc_temp_oid(3), a) << "free again once released";
  release_temp_oid(3, a);
}

const uint8_t kMac[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
// These replace the host's address routine. A return of 1 with a zeroed address means no interface
// answered and keeps the zeros, while a return of 0 means no socket and calls for a digest.
int mac_found(unsigned char mac[6]) { return memcpy(mac, kMac, 6), 1; }
int mac_none(unsigned char mac[6]) { return memset(mac, 0, 6), 1; }
int no_socket(unsigned char mac[6]) { return memset(mac, 0, 6), 0; }

TEST_F(Guids, LayoutOfCounterClockPortAndNodePart) {
  HostInfo saved = g_host_info;
  int32_t saved_port = g_listen_port;
  // The two bytes differ, so the checks on bytes 8 and 9 show that the low byte, 0x12, comes
  // first.
  g_listen_port = 0x1412;
  struct Case {
    const char* what;
    int (*mac)(unsigned char*);
    std::vector<uint8_t> node;  // bytes 10-15; empty: a digest, not all zero
  } cases[] = {
      {"hardware address, last byte first", mac_found, {0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {"no interface answered", mac_none, {0, 0, 0, 0, 0, 0}},
      {"no socket: a digest", no_socket, {}},
  };
  for (const Case& c : cases) {
    g_host_info.network_mac = c.mac;
    // Runs again for each case, after the port and the address routine are in place, so that the
    // node part can follow them.
    init_id_mgr();
    uint8_t a[16], b[16];
    // The clock may tick during the test, so the time half is checked against readings taken
    // before and after, not for equality.
    uint32_t t0 = static_cast<uint32_t>(sys_time.load());
    alloc_guid(a);
    alloc_guid(b);
    uint32_t ca, cb, ta;
    memcpy(&ca, a, 4);
    memcpy(&cb, b, 4);
    memcpy(&ta, a + 4, 4);
    EXPECT_EQ(cb, ca + 1) << c.what << ": the counter half, little-endian";
    EXPECT_GE(ta, t0) << c.what;
    EXPECT_LE(ta, static_cast<uint32_t>(sys_time.load())) << c.what;
    EXPECT_EQ(a[8], 0x12) << c.what;
    EXPECT_EQ(a[9], 0x14) << c.what;
    EXPECT_EQ(memcmp(a + 8, b + 8, 8), 0) << c.what << ": one node part per process";
    std::vector<uint8_t> node(a + 10, a + 16);
    if (!c.node.empty()) {
      EXPECT_EQ(node, c.node) << c.what;
    } else {
      EXPECT_NE(node, std::vector<uint8_t>(6, 0)) << c.what;
    }
  }
  g_host_info = saved;
  g_listen_port = saved_port;
}

// Unlike the database counter, this one holds the last id given: 41 leads to 42. Replay assigns
// the item's 7 although the counter already stands at 43, so it does not keep the larger value.
TEST_F(RecIds, EachIdIsOneMoreAndReplayTakesTheItemsValue) {
  g_ctl_var.rec_id = 41;
  EXPECT_EQ(alloc_rec_id(), 42u);
  EXPECT_EQ(alloc_rec_id(), 43u);
  XRecID item{};
  item.h.type = XT_REC_ID;
  item.rec_id = 7;
  ASSERT_NE(redo_applier(XT_REC_ID), nullptr);
  EXPECT_EQ(redo_applier(XT_REC_ID)(&item.h), 1);
  EXPECT_EQ(g_ctl_var.rec_id, 7u);
  EXPECT_EQ(alloc_rec_id(), 8u);
}

}  // namespace

// The listener table under sequences of registrations, unregistrations and
// node deaths, the master group a key selects, and the notices that need no
// other node: refused security values and a key nobody listens to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "catalog/cata_notify.h"
#include "catalog/cata_security.h"
#include "cluster/clu_body.h"
#include "cluster/listener_reg.h"
#include "cluster/local_cluster.h"
#include "server/err_no.h"
#include "server/error.h"
#include "storage/remote_call.h"
#include "tests/support/test_thd.h"

namespace {

using Triple = std::tuple<uint16_t, int32_t, int32_t>;  // node, db, object

// Tuples sort by node, then database, then object, so the result doesn't depend on the order in
// which the table lists its entries. Duplicates are kept: a key stored twice would show up as two
// tuples.
std::vector<Triple> sorted_entries(ListenerTab& t) {
  std::vector<Triple> out;
  for (const ListenEntry& e : listen_entries(t)) out.emplace_back(e.node, e.db, e.obj);
  std::sort(out.begin(), out.end());
  return out;
}

// Renders the list as one string, such as "(2,1,9)(3,1,9)", so a failed comparison prints the
// entries themselves; an empty list gives an empty string.
std::string show(const std::vector<Triple>& v) {
  std::string s;
  for (auto [n, d, o] : v) s += "(" + std::to_string(n) + "," + std::to_string(d) + "," + std::to_string(o) + ")";
  return s;
}

// One step of a sequence. A death uses only the node, so its rows carry 0 for database and object.
struct Op {
  char what;  // R register, U unregister, D death of node
  uint16_t node;
  int32_t db, obj;
};

TEST(ListenerTable, SequencesLeaveTheExpectedEntries) {
  // Eight buckets: objects 1 and 9 of database 1 share one.
  struct Case {
    const char* name;
    std::vector<Op> ops;
    // May be written in any order, since the loop sorts a copy before comparing.
    std::vector<Triple> expect;
  } cases[] = {
      {"twice registered is one entry", {{'R', 2, 1, 1}, {'R', 2, 1, 1}}, {{2, 1, 1}}},
      {"one unregistration removes it", {{'R', 2, 1, 1}, {'R', 2, 1, 1}, {'U', 2, 1, 1}}, {}},
      {"unregistering the absent changes nothing", {{'R', 2, 1, 1}, {'U', 3, 1, 1}, {'U', 2, 1, 9}}, {{2, 1, 1}}},
      {"keys of one bucket stay apart",
       {{'R', 2, 1, 1}, {'R', 2, 1, 9}, {'R', 3, 1, 9}, {'U', 2, 1, 1}},
       {{2, 1, 9}, {3, 1, 9}}},
      {"a database and its objects are different keys", {{'R', 2, 1, 0}, {'R', 2, 1, 1}, {'U', 2, 1, 1}}, {{2, 1, 0}}},
      {"death removes every entry of the node only",
       {{'R', 2, 1, 1}, {'R', 2, 1, 2}, {'R', 2, 3, 9}, {'R', 3, 1, 1}, {'D', 2, 0, 0}},
       {{3, 1, 1}}},
      {"a node back from death listens again only after registering",
       {{'R', 2, 1, 1}, {'R', 2, 1, 2}, {'D', 2, 0, 0}, {'R', 2, 1, 2}},
       {{2, 1, 2}}},
      {"death of a node without entries", {{'R', 3, 1, 1}, {'D', 2, 0, 0}}, {{3, 1, 1}}},
      {"negative ids", {{'R', 2, 1, -5}, {'R', 2, -1, 4}}, {{2, -1, 4}, {2, 1, -5}}},
  };
  for (const Case& c : cases) {
    // A fresh table for each case, so no entry carries over from the case before.
    ListenerTab t(8);
    for (const Op& op : c.ops) {
      if (op.what == 'R') listen_add(t, op.node, op.db, op.obj);
      else if (op.what == 'U') listen_remove(t, op.node, op.db, op.obj);
      else listen_remove_node(t, op.node);
    }
    std::vector<Triple> expect = c.expect;
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(show(sorted_entries(t)), show(expect)) << c.name;
  }
}

TEST(ListenerTable, LookupsListTheKeysListenersButTheExceptedNode) {
  ListenerTab t(8);
  for (uint16_t n : {1, 2, 3}) listen_add(t, n, 1, 1);
  listen_add(t, 4, 1, 9);  // same bucket, other key
  std::vector<uint16_t> got;
  // The second argument is the node to leave out: 2 is registered for this key yet missing from
  // the result, while 4 is missing because it registered object 9.
  listen_nodes(t, 2, 1, 1, got);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<uint16_t>{1, 3}));
  got.clear();
  // Nobody registered object 17, and 0 is none of the registered nodes, so the empty result is due
  // to the key and not to the exception.
  listen_nodes(t, 0, 1, 17, got);
  EXPECT_TRUE(got.empty());
}

TEST(ListenerTable, TheKeySelectsItsMasterGroup) {
  // The group count is a global, so it is put back at the end for whatever runs later in this
  // process.
  int saved = master_grp_num;
  struct {
    int32_t db, obj;
    int groups, group;
  } cases[] = {
      {1, 0, 1, 1}, {1, 1, 2, 1}, {1, 0, 2, 2}, {1, 2, 2, 2}, {2, 5, 3, 1}, {2, 6, 3, 2}, {7, 0, 4, 4},
  };
  for (auto c : cases) {
    master_grp_num = c.groups;
    // (key - 1) mod groups, counted from 1.
    uint64_t key = listen_key(c.db, c.obj);
    // The database fills the high 32 bits and the object the low ones. Casting to unsigned 32 bits
    // first keeps a negative id from spreading its sign into the other half.
    EXPECT_EQ(key, (uint64_t{static_cast<uint32_t>(c.db)} << 32) + static_cast<uint32_t>(c.obj));
    // For database 2, object 5 and 3 groups, key - 1 is 2 * 2^32 + 4; 2^32 leaves 1 when divided
    // by 3, so the remainder is that of 2 + 4, which is 0, and the group is 1.
    EXPECT_EQ(listen_group(key), c.group) << c.db << "," << c.obj << " of " << c.groups;
  }
  master_grp_num = saved;
}

// One node: a change is applied here and sent nowhere, and a security value
// that breaks its layout is refused before anything is sent.
class SingleNodeNotice : public ::testing::Test {
 protected:
  // The hooks are saved before the notify hook is replaced, so TearDown can restore what was there
  // before the test.
  void SetUp() override {
    set_single_node_cluster();
    saved_apply_ = g_notice_apply;
    saved_notify_ = g_ddl_notify;
    g_ddl_notify = send_ddl_notify;
    init_listener_mgr(LISTEN_TAB_SIZE);
  }
  void TearDown() override {
    rnt_on_node_dead(my_node_id());
    g_notice_apply = saved_apply_;
    g_ddl_notify = saved_notify_;
  }
  // Gives the error number of a thrown QVEx, or 0 if nothing was thrown; other exceptions pass
  // through. The parameter is a plain function pointer, so only lambdas without captures fit.
  int err_of(void (*f)()) {
    try {
      f();
    } catch (const QVEx& e) {
      return e.err_no;
    }
    return 0;
  }
  qvtest::ThdScope thd_;
  NoticeApply saved_apply_{};
  decltype(g_ddl_notify) saved_notify_ = nullptr;
};

TEST_F(SingleNodeNotice, ItsOwnRegistrationsAreLocalAndItsChangesGoNowhere) {
  reg_listener(3, 40);
  reg_listener(3, 40);
  std::vector<uint16_t> got;
  get_listen_tab(0, 3, 40, got);
  EXPECT_EQ(got, std::vector<uint16_t>{my_node_id()});
  // The own node is the source: no target, no call.
  EXPECT_EQ(sys_ddl_notify(my_node_id(), DDL_CLOSE_OBJ, 3, 40, 0, nullptr, 0), 0);
  EXPECT_EQ(err_of([] { ddl_notify(DDL_CLOSE_OBJ, 3, 40, 1); }), 0);
  EXPECT_EQ(err_of([] { auth_notify(AUTH_NOT_GRANT, 3, 4, 5, 1, 7, nullptr); }), 0);
  // A single unregistration is enough although the key was registered twice, because the second
  // registration added no entry.
  unreg_listener(3, 40);
  got.clear();
  get_listen_tab(0, 3, 40, got);
  EXPECT_TRUE(got.empty());
}

TEST_F(SingleNodeNotice, ASecurityValueOutsideItsLayoutIsRefused) {
  struct Case {
    const char* name;
    // Counts the closing zero too, so 256 is the longest accepted length: 255 bytes of text and
    // the zero.
    size_t text_len;  // bytes after the record
    bool zero_end;
    int err;
  } cases[] = {
      {"no text", 0, false, 0},
      {"empty text", 1, true, 0},
      {"255 bytes and the zero", 256, true, 0},
      {"256 bytes and the zero", 257, true, ERR_RFC_ARG},
      {"no closing zero", 10, false, ERR_RFC_ARG},
      {"a zero inside", 10, true, ERR_RFC_ARG},
  };
  for (const Case& c : cases) {
    // Filling with 'x' means the text holds no zero except those the case puts in.
    std::vector<unsigned char> v(sizeof(AuthNot) + c.text_len, 'x');
    AuthNot rec{3, 1, 2, 0, 0, AUTH_NOT_GRANT, 0};
    memcpy(v.data(), &rec, sizeof rec);
    // With no text, the last byte would belong to the record, hence the length check.
    if (c.zero_end && c.text_len) v.back() = 0;
    // The case is picked by its name, so renaming the row without changing this string would send
    // a well-formed text and the expected error would not come.
    if (std::string(c.name) == "a zero inside") v[sizeof rec + 3] = 0;
    int err = 0;
    try {
      send_ddl_notify(DDL_AUTH, 3, 0, 0, v.data(), static_cast<uint32_t>(v.size()));
    } catch (const QVEx& e) {
      err = e.err_no;
    }
    EXPECT_EQ(err, c.err) << c.name;
  }
  // A record cut short.
  AuthNot rec{};
  EXPECT_THROW(send_ddl_notify(DDL_AUTH, 3, 0, 0, &rec, sizeof rec - 1), QVEx);
}

}  // namespace

// Change capture in one process: the partition hash, the data message's
// bytes across chained buffers, the value encoding, the routing to log
// servers, the DDL prefix and password masking, and the log server as
// sequences of messages against what each partition's writer receives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>

#include "cluster/clu_modi_msg.h"
#include "cluster/clu_modi_spill.h"
#include "cluster/clu_modi_srv.h"
#include "tests/cluster/body_bytes.h"
#include "net/info_views.h"
#include "server/config.h"
#include "storage/io_fault.h"
#include "storage/remote_call.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "types/decimal.h"
#include "types/lob.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "types/type_ids.h"
#include "types/value_obj.h"
#include "trans/trans_ctl.h"
#include "tests/support/test_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

using wire_bytes::alloc_plain;

// An INTEGER cell holds the four bytes of v as they lie in memory. The encoding test sees 42 as
// 42, 0, 0, 0 behind its length.
QVVar int_cell(int32_t v) {
  QVVar c{};
  var_write(&c, &v, 4);
  return c;
}
// VAR_PRESENT is set before the bytes are written, so an empty string is a present cell of length
// 0. That keeps it apart from QVVar{}, which the tests use as NULL.
QVVar text_cell(const std::string& s) {
  QVVar c{};
  c.len = VAR_PRESENT;
  if (!s.empty()) var_write(&c, s.data(), static_cast<uint32_t>(s.size()));
  return c;
}

// Holds a Record and its cells in one byte vector, since the cells lie directly behind the
// record's head. get() points into that vector, so the pointer is good only as long as the Rec
// lives.
struct Rec {
  std::vector<uint8_t> block;
  explicit Rec(const std::vector<QVVar>& cells) : block(sizeof(Record) + cells.size() * sizeof(QVVar)) {
    Record* r = get();
    r->count = static_cast<int16_t>(cells.size());
    for (size_t i = 0; i < cells.size(); i++) r->cells[i] = cells[i];
  }
  Record* get() { return reinterpret_cast<Record*>(block.data()); }
};

TType int_type() {
  TType t{};
  t.type_id = TYPE_INTEGER;
  return t;
}

TEST(ModiMsg, KeyHashIsTheRsHashOfTheKeyBytesInKeyOrder) {
  static TType it = int_type();
  Field f[2]{};
  f[0].type = &it;
  f[1].type = &it;
  Table t{};
  t.fields = f;
  t.field_num = 2;
  // mkey_cols lists column indexes in key order. With {0} only the first column is hashed, so the
  // int_cell(0) that each record has in column 1 must not show in the result.
  int32_t one_key[] = {0};
  t.mkey_cols = one_key;
  t.mkey_num = 1;
  ROWID rid{};
  struct Case {
    QVVar key;
    uint32_t h;
    int parti;  // of 8
  };
  // The partition is the hash modulo 8, its low three bits: 0x2ACA8309 ends in 9 and gives 1,
  // 0xB1012AAC ends in C and gives 4. The keys 1, 2 and 3 differ only in their first byte, and
  // their hashes are one, two and three times 0x2ACA8309.
  std::vector<Case> cases = {{int_cell(1), 0x2ACA8309u, 1},
                             {int_cell(2), 0x55950612u, 2},
                             {int_cell(3), 0x805F891Bu, 3},
                             {int_cell(42), 0x05397F7Au, 2},
                             {text_cell("abc"), 0xB1012AACu, 4},
                             {QVVar{}, 0u, 0},
                             {text_cell(""), 0u, 0}};
  for (const Case& c : cases) {
    Rec r({c.key, int_cell(0)});
    EXPECT_EQ(modi_key_hash(&t, rid, r.get()), c.h);
    EXPECT_EQ(modi_parti_of(modi_key_hash(&t, rid, r.get()), 8), c.parti);
  }
  // Two key columns hash as one stream; a NULL or empty one adds nothing.
  int32_t two_keys[] = {0, 1};
  t.mkey_cols = two_keys;
  t.mkey_num = 2;
  Rec a({int_cell(1), int_cell(2)}), b({int_cell(2), int_cell(1)});
  Rec null_first({QVVar{}, int_cell(1)}), empty_first({text_cell(""), int_cell(1)});
  // Both records hold the values 1 and 2 in swapped columns. The hash must depend on where a byte
  // stands in the stream, not only on which bytes occur.
  EXPECT_NE(modi_key_hash(&t, rid, a.get()), modi_key_hash(&t, rid, b.get()));
  EXPECT_EQ(modi_key_hash(&t, rid, null_first.get()), 0x2ACA8309u);
  EXPECT_EQ(modi_key_hash(&t, rid, empty_first.get()), 0x2ACA8309u);
  // With a partition count of 0 there is no modulo to take, and the low byte of the hash is the
  // partition: 0x34 of 0x1234.
  EXPECT_EQ(modi_parti_of(0x1234u, 0), 0x34);
}

// The fields get different values so that a lost or swapped one shows when headers are compared.
// The length stays 0, because each buffer of a chain gets its own.
MsgModiDat head_of(uint8_t action) {
  MsgModiDat h{};
  h.h.type = MSG_MODI_DAT;
  h.h.src_node = 3;
  h.action = action;
  h.parti = 5;
  h.db_id = 7;
  h.obj_id = 9;
  h.trans_id = 0x1122334455667788ull;
  h.sp_no = 2;
  h.cmd_no = 4;
  h.cap_time = 123456;
  return h;
}

TEST(ModiMsg, EveryBufferCarriesTheHeaderAndNoFixedFieldIsSplit) {
  MsgModiDat head = head_of(1);
  // room 6: an i32 after 3 bytes moves to the next buffer; bytes fill
  // every buffer to its last byte.
  ModiChain c(head, 6, alloc_plain);
  uint8_t three[3] = {1, 2, 3};
  c.put_bytes(three, 3);
  c.put_i32(0x0A0B0C0D);
  c.put_u16(0x1111);
  c.put_bytes("abcdefghij", 10);
  MsgBuff* chain = c.take();
  std::vector<uint32_t> lengths;
  Bytes payload;
  for (MsgBuff* b = chain; b; b = b->next_frag) {
    auto* h = reinterpret_cast<MsgModiDat*>(b->bytes());
    lengths.push_back(h->h.length);
    EXPECT_EQ(h->fill, 0);
    // The length is the one header field that may differ from buffer to buffer. It is taken over
    // from the buffer, so the memcmp checks all the others against the head passed in.
    MsgModiDat expect = head;
    expect.h.length = h->h.length;
    EXPECT_EQ(memcmp(h, &expect, sizeof expect), 0);
    payload.insert(payload.end(), b->bytes() + 80, b->bytes() + h->h.length);
  }
  // With 80 header bytes each, the first buffer ends at 83 because the i32 does not fit into the 3
  // bytes left. The second takes the i32 and the u16, 6 bytes, and is full at 86. The ten letters
  // split into 6 and 4, which gives 86 and 84.
  EXPECT_EQ(lengths, (std::vector<uint32_t>{83, 86, 86, 84}));
  Bytes expect = {1, 2, 3, 0x0D, 0x0C, 0x0B, 0x0A, 0x11, 0x11, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
  EXPECT_EQ(payload, expect);
  // The join keeps one header and puts the payloads behind it in chain order. The header's length
  // then covers the whole: 80 + 3 + 4 + 2 + 10 = 99.
  Bytes joined = modi_join(chain);
  ASSERT_EQ(joined.size(), 80 + expect.size());
  EXPECT_EQ(Bytes(joined.begin() + 80, joined.end()), expect);
  EXPECT_EQ(reinterpret_cast<MsgModiDat*>(joined.data())->h.length, joined.size());
  modi_free_chain(chain);
  // A buffer shorter than the header, or of another type, is no message.
  MsgBuff* bad = alloc_plain(100);
  bad->msg()->type = MSG_MODI_DAT;
  bad->msg()->length = 40;
  EXPECT_TRUE(modi_join(bad).empty());
  modi_free_chain(bad);
}

// Gives the encoded value alone, without the 80-byte header. A large object does not fit into one
// buffer of 1 << 20 payload bytes, so the chain is joined before the value is cut out.
Bytes encoded(const Field& f, const QVVar& v) {
  ModiChain c(head_of(1), 1 << 20, alloc_plain);
  modi_put_value(c, f, &v);
  MsgBuff* chain = c.take();
  Bytes j = modi_join(chain);
  modi_free_chain(chain);
  return Bytes(j.begin() + 80, j.end());
}

TEST(ModiMsg, ValuesAreEncodedByKind) {
  static TType it = int_type();
  TType nt{};
  nt.type_id = TYPE_NUMERIC;
  Field plain{}, numeric{}, lob{};
  plain.type = &it;
  numeric.type = &nt;
  lob.is_lob = 1;
  uint8_t num[32]{};
  str2numeric("12.5", 4, num, 0);
  QVVar numcell{};
  // The cell carries the internal form of 12.5, cut to the bytes that numeric_trim_len counts. The
  // case below expects the decimal text instead, four characters behind a length of 4.
  var_write(&numcell, num, static_cast<uint32_t>(numeric_trim_len(num)));
  struct Case {
    const char* name;
    const Field* f;
    QVVar v;
    Bytes expect;
  };
  std::vector<Case> cases = {
      {"null", &plain, QVVar{}, {0, 0}},
      {"empty", &plain, text_cell(""), {1, 0, 0}},
      {"text", &plain, text_cell("abc"), {3, 0, 'a', 'b', 'c'}},
      {"integer", &plain, int_cell(42), {4, 0, 42, 0, 0, 0}},
      {"numeric", &numeric, numcell, {4, 0, '1', '2', '.', '5'}},
  };
  for (const Case& c : cases) EXPECT_EQ(encoded(*c.f, c.v), c.expect) << c.name;
  // Large objects: (10 << 20) - 4 bytes whole, (10 << 20) - 3 as NULL.
  ASSERT_EQ(g_max_allow_lob_len, 10);
  std::string big((10u << 20) - 3, 'x');
  for (uint32_t n : {(10u << 20) - 4, (10u << 20) - 3}) {
    Blob h{};
    h.kind = LOB_BY_PTR;
    h.len = n;
    // The cell points to h, and h points to the bytes of big. Both have to stay alive until the
    // value has been encoded.
    h.u.ptr = big.data();
    QVVar cell{};
    cell.len = VAR_PRESENT | VAR_OBJECT | 16;
    cell.data.ptr = &h;
    // The counter belongs to the whole process and may already be above 0, so each round compares
    // it with its value just before the call.
    int64_t before = modi_monitor.lob_null_num.load();
    Bytes e = encoded(lob, cell);
    if (n == (10u << 20) - 4) {
      // A large object has 6 bytes before its data: a u16 whose low byte is 4, then the true
      // length as an i32 at offset 2. A length near 10 << 20 would not fit into the u16 itself.
      ASSERT_EQ(e.size(), 6u + n);
      int32_t len;
      memcpy(&len, e.data() + 2, 4);
      EXPECT_EQ(e[0], 4);
      EXPECT_EQ(static_cast<uint32_t>(len), n);
      EXPECT_EQ(modi_monitor.lob_null_num.load(), before);
    } else {
      EXPECT_EQ(e, (Bytes{0, 0}));
      EXPECT_EQ(modi_monitor.lob_null_num.load(), before + 1);
    }
  }
  EXPECT_FALSE(modi_lob_as_null((10u << 20) - 4));
  EXPECT_TRUE(modi_lob_as_null(10u << 20));
}

bool alive_but_3(uint16_t n) { return n != 3; }

TEST(ModiMsg, RowsGoToTheMajorAndMirrorThatAreUsable) {
  struct Case {
    std::vector<ModiSrv> tab;
    int parti;
    std::vector<uint16_t> rows;
    std::vector<uint16_t> ddl;
  };
  // The major of partition p is entry p modulo the number of servers, and the mirror is the next
  // entry, going round at the end. With nodes 1, 2 and 4, partition 2 has entry 2, node 4, as
  // major and entry 0, node 1, as mirror. DDL goes to each usable server in table order, whatever
  // the partition.
  std::vector<Case> cases = {
      {{{1, 1}, {2, 1}}, 0, {1, 2}, {1, 2}},          // both ready: both
      {{{1, 1}, {2, 1}}, 1, {2, 1}, {1, 2}},          // partition 1: major is entry 1
      {{{1, 1}, {2, 0}}, 0, {1}, {1}},                // mirror not ready: major only
      {{{1, 0}, {2, 1}}, 0, {2}, {2}},                // major not ready: mirror
      {{{1, 1}, {3, 1}}, 0, {1}, {1}},                // mirror dead
      {{{1, 0}, {3, 1}}, 0, {}, {}},                  // neither usable: nothing
      {{{1, 1}}, 5, {1}, {1}},                        // one server: posted once
      {{{1, 1}, {2, 1}, {4, 1}}, 2, {4, 1}, {1, 2, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(modi_row_targets(c.tab, c.parti, alive_but_3), c.rows);
    EXPECT_EQ(modi_ddl_targets(c.tab, alive_but_3), c.ddl);
  }
}

TEST(ModiMsg, DdlPrefixDelimitsNamesAndMasksPasswords) {
  struct Prefix {
    int action;
    const char* user;
    const char* schema;
    std::string expect;
  };
  // Action 9 yields the schema and action 14 the user. A name that is not a plain identifier is
  // put in double quotes with inner quotes doubled, so "x;DROP" stays one name and cannot end the
  // statement. A null schema gives no prefix.
  std::vector<Prefix> prefixes = {
      {9, "SYSDBA", "SYSDBA", "SET SCHEMA TO SYSDBA;"},
      {9, "U", "my schema", "SET SCHEMA TO \"my schema\";"},
      {9, "U", "a\"b", "SET SCHEMA TO \"a\"\"b\";"},
      {9, "U", nullptr, ""},
      {14, "JOE", "S", "SET SESSION AUTHORIZATION JOE;"},
      {14, "x;DROP", "S", "SET SESSION AUTHORIZATION \"x;DROP\";"},
  };
  for (const Prefix& p : prefixes) EXPECT_EQ(modi_ddl_prefix(p.action, p.user, p.schema), p.expect);
  struct Mask {
    std::string in, out;
  };
  // Only the word that really is a password is replaced, always by the same six asterisks, so its
  // length does not show. A doubled quote does not end the literal 'sec''ret', and an unquoted
  // password comes out quoted. PASSWORD EXPIRE, a column called password and a quoted user name
  // "IDENTIFIED BY" stay as they are.
  std::vector<Mask> masks = {
      {"CREATE USER joe IDENTIFIED BY 'sec''ret' DEFAULT TABLESPACE t",
       "CREATE USER joe IDENTIFIED BY '******' DEFAULT TABLESPACE t"},
      {"alter user joe identified by hidden;", "alter user joe identified by '******';"},
      {"ALTER USER joe PASSWORD EXPIRE", "ALTER USER joe PASSWORD EXPIRE"},
      {"CREATE DATABASE LINK l CONNECT TO 'h' USE db USER = u PASSWORD = 'pw'",
       "CREATE DATABASE LINK l CONNECT TO 'h' USE db USER = u PASSWORD = '******'"},
      {"CREATE TABLE t(password VARCHAR(10))", "CREATE TABLE t(password VARCHAR(10))"},
      {"CREATE USER \"IDENTIFIED BY\" IDENTIFIED BY x", "CREATE USER \"IDENTIFIED BY\" IDENTIFIED BY '******'"},
  };
  for (const Mask& m : masks) EXPECT_EQ(modi_mask_secrets(m.in), m.out);
}

TEST(ModiMsg, APauseHoldsEverySenderUntilItsRequesterResumesOrDies) {
  init_modi_sender();
  // Nodes 5 and 7 are not alive in this process: only the requester's own
  // resume or check_unlock_wlock ends a pause.
  pause_modi_send(5);
  EXPECT_EQ(modi_pause_node(), 5);
  auto ctl = std::make_unique<TransCtl>();
  std::atomic<bool> sent{false};
  // sent is set only after send_modify_ctls has returned, so it stays false for as long as the
  // pause holds the sender.
  std::thread sender([&] {
    send_modify_ctls(ctl.get(), MODI_CTL_ROLLBACK, 0);
    sent = true;
  });
  // The wait gives the thread time to reach the lock. On a slow machine it may be too short to
  // catch a sender that gets through, but it cannot make a held sender look as if it had sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(sent.load());
  resume_modi_send(6);  // not the requester: still paused
  EXPECT_EQ(modi_pause_node(), 5);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(sent.load());
  resume_modi_send(5);
  // The join comes back only if the resume has let the sender go, so it is part of the check and
  // needs no sleep.
  sender.join();
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(modi_pause_node(), 0);
  pause_modi_send(7);
  check_unlock_wlock();  // its requester is gone
  EXPECT_EQ(modi_pause_node(), 0);
  send_modify_ctls(ctl.get(), MODI_CTL_ROLLBACK, 0);  // the lock is free again
}

// Asks f up to 300 times with 10 ms between, about 3 seconds in all, and returns as soon as it is
// true. It is meant for results that another thread brings about.
bool eventually_true(const std::function<bool()>& f) {
  for (int i = 0; i < 300; i++) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ModiMsg, TheWriteLockDaemonServesPausesInTurnAndFreesADeadRequestersLock) {
  init_modi_sender();
  init_modi_wlock_mgr();
  // clu_nodes is shared by the whole process. The two entries are kept here and put back at the
  // end, so later tests do not find nodes 5 and 6 alive.
  CluNode before[2] = {clu_nodes[5], clu_nodes[6]};
  // Both requesters must count as alive before they ask, because the daemon frees the lock of a
  // requester that is not.
  for (uint16_t n : {uint16_t{5}, uint16_t{6}}) {
    clu_nodes[n].node_id = n;
    clu_nodes[n].state = NODE_ALIVE;
  }
  modi_wlock_request(51, 5);  // answered once the lock is held
  EXPECT_EQ(modi_pause_node(), 5);
  std::atomic<bool> second{false};
  // The call returns only when node 6 holds the lock. It needs its own thread, since this one
  // still has to send node 5's resume that it waits for.
  std::thread t([&] {
    modi_wlock_request(51, 6);
    second = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(second.load()) << "a second pause waits for the first joiner's resume";
  EXPECT_EQ(modi_pause_node(), 5);
  // This ends node 5's pause. The waiting request of node 6 then gets the lock and returns, which
  // lets the join below finish.
  modi_wlock_request(52, 5);
  t.join();
  EXPECT_TRUE(second.load());
  EXPECT_EQ(modi_pause_node(), 6);
  // The requester dies: the daemon frees its lock by itself.
  clu_nodes[6].state = NODE_INVALID;
  EXPECT_TRUE(eventually_true([] { return modi_pause_node() == 0; }));
  clu_nodes[5] = before[0];
  clu_nodes[6] = before[1];
}

// ---- The log server against a sink

std::vector<std::string> written;
// The answers to commits, each as root node and transaction: "3:99" tells node 3 that transaction
// 99 is done.
std::vector<std::string> acks;
// The peer commits sent out, each as receiving node, transaction and partition: "2:10:0" goes to
// node 2 for partition 0 of transaction 10.
std::vector<std::string> peers;

// Notes an item as partition, transaction, tag and commit time, such as "0:10:1@5", with tag 0 if
// it has no payload. The writer owns the item it is given, so it is freed here.
void sink(ModiData* d) {
  written.push_back(std::to_string(d->head.parti) + ":" + std::to_string(d->head.trans_id) + ":" +
                    std::to_string(d->head.length ? d->payload()[0] : 0) + "@" +
                    std::to_string(d->head.commit_time));
  modi_free_item(d);
}
void ack(uint16_t root, uint64_t id) { acks.push_back(std::to_string(root) + ":" + std::to_string(id)); }
void peer(uint16_t node, const MsgModiCtl& m) {
  peers.push_back(std::to_string(node) + ":" + std::to_string(m.trans_id) + ":" + std::to_string(m.parti));
}

// One message of a sequence: d data (tag in the payload), c root commit at
// time t, p peer commit of parti at time t, r rollback, s rollback to
// savepoint arg, u statement undo arg, x death of node root, D a DDL item.
struct Step {
  // The cases fill these fields by position. {'d', 40, 0, 0, 3, 3} is data of transaction 40 for
  // partition 0 at time 0, with tag 3 and savepoint 3. For s and u the same arg is the savepoint
  // or statement to undo, while the sp and cmd of a data item say where it belongs.
  char op;
  uint64_t id = 0;
  int parti = 0;
  int64_t t = 0;
  int arg = 0;
  int sp = 0;
  int cmd = 0;
  uint16_t root = 3;
};

// Builds the message for one step and calls the log server's entry point for it directly, without
// a network. The steps of a case therefore run one after another in this thread, and the test can
// look at the lists right after the last one.
void run(const Step& s) {
  if (s.op == 'd' || s.op == 'D') {
    MsgModiDat h = head_of(s.op == 'd' ? 1 : 9);
    h.h.src_node = s.root;
    h.trans_id = s.id;
    // A DDL item always names partition 0 here. That it turns up in the other served partitions is
    // the server's doing.
    h.parti = static_cast<uint8_t>(s.op == 'd' ? s.parti : 0);
    h.sp_no = s.sp;
    h.cmd_no = s.cmd;
    // The message is the 80-byte header and one payload byte, the tag by which sink tells the
    // items apart.
    Bytes m(81);
    memcpy(m.data(), &h, 80);
    m[80] = static_cast<uint8_t>(s.arg);
    modi_on_data(m.data(), m.size());
    return;
  }
  if (s.op == 'x') {
    modi_on_node_dead(s.root);
    return;
  }
  MsgModiCtl c{};
  c.h.type = s.op == 'p' ? MSG_MODI_PEER : MSG_MODI_CTL;
  c.h.length = sizeof c;
  c.trans_id = s.id;
  c.time_us = s.t;
  c.root_node = s.root;
  c.parti = static_cast<uint8_t>(s.parti);
  // The last branch stands for u, so a new op letter that is not added to this chain would be sent
  // as a statement undo with code 5.
  c.code = s.op == 'c' ? 1 : s.op == 'p' ? 12 : s.op == 'r' ? 3 : s.op == 's' ? 4 : 5;
  c.arg = s.arg;
  modi_on_ctl(c);
}

// Commit times are in microseconds. The cases with 1 * kSec and 601 * kSec are exactly 600 s
// apart, and one microsecond less is enough to keep the older peer commit waiting.
constexpr int64_t kSec = 1000000;
// Two held items of one payload byte each fit; a third spills.
constexpr int64_t kTwoItems = 2 * (sizeof(ModiData) + 1);

// Leaves out names that begin with a dot, among them the directory's own two entries. A directory
// that cannot be opened counts as 0 files.
int spill_files_in(const std::string& dir) {
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

TEST(ModiSrv, SequencesOfMessagesReachThePartitionWritersInCommitOrder) {
  // The three hooks are global function pointers. They are swapped for ones that only record, and
  // the saved values go back at the end, so that other tests find the usual ones.
  auto saved_write = modi_log_write_item;
  auto saved_ack = modi_ack_root;
  auto saved_post = modi_post_ctl;
  modi_log_write_item = sink;
  modi_ack_root = ack;
  modi_post_ctl = peer;
  // This node is 1 of servers {1, 2} with 4 partitions: major of 0 and 2,
  // mirror of 1 and 3 (peer 2 for all).
  std::vector<ModiSrv> tab = {{1, 1}, {2, 1}};
  qvtest::TempDir spill_dir;
  ASSERT_TRUE(modi_spill_reset(spill_dir.path()));
  // limit: of the held bytes (0 the setting's); spills: items went to a
  // spill file.
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> written;
    std::vector<std::string> peers;
    // Partition entries still held after the last step. In the case at 599.999999 s these are two,
    // partition 1 of transaction 30 and of 31, because 31 may not overtake 30.
    int held;
    // With kTwoItems the third item is one too many. In the case of transactions 101 and 102 the
    // first two items belong to 101, so the item of 102 sends the entry of 101 to its file and
    // stays in memory itself.
    int64_t limit = 0;
    bool spills = false;
  };
  // In the first case transaction 10 has tags 1 and 3 in partition 0 and tag 2 in partition 2, and
  // this node is major of both. The commit at 5 writes partition by partition, 1 and 3 before 2,
  // and sends node 2 a peer commit for each partition.
  std::vector<Case> cases = {
      {"major: both partitions at the commit, a peer commit each",
       {{'d', 10, 0, 0, 1}, {'d', 10, 2, 0, 2}, {'d', 10, 0, 0, 3}, {'c', 10, 0, 5}},
       {"0:10:1@5", "0:10:3@5", "2:10:2@5"},
       {"2:10:0", "2:10:2"},
       0},
      {"mirror, peer commit first: written at the root's commit",
       {{'d', 11, 1, 0, 1}, {'p', 11, 1, 7}, {'c', 11, 0, 8}},
       {"1:11:1@7"},
       {},
       0},
      {"mirror, root's commit first: written at the peer commit",
       {{'d', 12, 1, 0, 1}, {'c', 12, 0, 8}, {'p', 12, 1, 7}},
       {"1:12:1@7"},
       {},
       0},
      {"mirror keeps the major's order: A then B although B's root commit came first",
       {{'d', 20, 1, 0, 1}, {'d', 21, 1, 0, 2}, {'p', 20, 1, 5}, {'p', 21, 1, 6}, {'c', 21, 0, 6}, {'c', 20, 0, 5}},
       {"1:20:1@5", "1:21:2@6"},
       {},
       0},
      {"a peer commit 600 s older than a draining commit is written without its root's",
       {{'d', 30, 1, 0, 1}, {'p', 30, 1, 1 * kSec}, {'d', 31, 1, 0, 2}, {'p', 31, 1, 601 * kSec},
        {'c', 31, 0, 601 * kSec}},
       {"1:30:1@1000000", "1:31:2@601000000"},
       {},
       0},
      {"at 599.999999 s it still waits",
       {{'d', 30, 1, 0, 1}, {'p', 30, 1, 1 * kSec}, {'d', 31, 1, 0, 2}, {'p', 31, 1, 601 * kSec - 1},
        {'c', 31, 0, 601 * kSec - 1}},
       {},
       {},
       2},
      {"rollback to savepoint 3 keeps savepoints 1 and 2",
       {{'d', 40, 0, 0, 1, 1}, {'d', 40, 0, 0, 2, 2}, {'d', 40, 0, 0, 3, 3}, {'d', 40, 0, 0, 4, 4},
        {'s', 40, 0, 0, 3}, {'c', 40, 0, 9}},
       {"0:40:1@9", "0:40:2@9"},
       {"2:40:0"},
       0},
      {"statement undo 7 keeps statements 6 and 8",
       {{'d', 41, 0, 0, 6, 0, 6}, {'d', 41, 0, 0, 7, 0, 7}, {'d', 41, 0, 0, 8, 0, 8}, {'u', 41, 0, 0, 7},
        {'c', 41, 0, 9}},
       {"0:41:6@9", "0:41:8@9"},
       {"2:41:0"},
       0},
      {"rollback drops everything held",
       {{'d', 42, 0, 0, 1}, {'d', 42, 1, 0, 2}, {'p', 42, 1, 3}, {'r', 42}, {'c', 42, 0, 9}},
       {},
       {},
       0},
      {"peer dead: committed mirror entries written, the others turn major",
       {{'d', 50, 1, 0, 1}, {'c', 50, 0, 4}, {'d', 51, 1, 0, 2}, {'x', 0, 0, 0, 0, 0, 0, 2}, {'c', 51, 0, 6}},
       {"1:50:1@4", "1:51:2@6"},
       {},
       0},
      {"peer dead: the committed mirror entries written in their commit order",
       {{'d', 89, 1, 0, 1}, {'c', 89, 0, 1}, {'d', 81, 1, 0, 2}, {'c', 81, 0, 2}, {'d', 95, 1, 0, 3}, {'c', 95, 0, 3},
        {'d', 83, 1, 0, 4}, {'c', 83, 0, 4}, {'d', 90, 1, 0, 5}, {'c', 90, 0, 5}, {'d', 84, 1, 0, 6}, {'c', 84, 0, 6},
        {'d', 99, 3, 0, 7}, {'c', 99, 0, 7}, {'d', 80, 1, 0, 8}, {'c', 80, 0, 8}, {'x', 0, 0, 0, 0, 0, 0, 2}},
       {"1:89:1@1", "1:81:2@2", "1:95:3@3", "1:83:4@4", "1:90:5@5", "1:84:6@6", "3:99:7@7", "1:80:8@8"},
       {},
       0},
      {"root dead: held items go, but a mirror entry the major committed is written",
       {{'d', 60, 0, 0, 1}, {'d', 60, 1, 0, 2}, {'d', 61, 1, 0, 3}, {'p', 61, 1, 5}, {'d', 62, 3, 0, 4},
        {'x', 0, 0, 0, 0, 0, 0, 3}},
       {"1:61:3@5"},
       {},
       0},
      {"a DDL item is filed in every partition served here",
       {{'D', 70, 0, 0, 9}, {'c', 70, 0, 3}, {'p', 70, 1, 3}, {'p', 70, 3, 3}},
       {"0:70:9@3", "2:70:9@3", "1:70:9@3", "3:70:9@3"},
       {"2:70:0", "2:70:2"},
       0},
      // Held items beyond the limit: the file holds the oldest, memory the
      // newer ones; both come back as one list.
      {"spilled items come back in order at the commit",
       {{'d', 100, 0, 0, 1}, {'d', 100, 0, 0, 2}, {'d', 100, 0, 0, 3}, {'d', 100, 0, 0, 4}, {'d', 100, 0, 0, 5},
        {'d', 100, 0, 0, 6}, {'c', 100, 0, 9}},
       {"0:100:1@9", "0:100:2@9", "0:100:3@9", "0:100:4@9", "0:100:5@9", "0:100:6@9"},
       {"2:100:0"},
       0,
       kTwoItems,
       true},
      {"the entry holding the most spills; a small one stays in memory",
       {{'d', 101, 0, 0, 1}, {'d', 101, 0, 0, 2}, {'d', 102, 2, 0, 7}, {'d', 101, 0, 0, 3}, {'c', 102, 0, 4},
        {'d', 101, 0, 0, 4}, {'c', 101, 0, 5}},
       {"2:102:7@4", "0:101:1@5", "0:101:2@5", "0:101:3@5", "0:101:4@5"},
       {"2:102:2", "2:101:0"},
       0,
       kTwoItems,
       true},
      {"rollback to savepoint 3 across the spill boundary",
       {{'d', 103, 0, 0, 1, 1}, {'d', 103, 0, 0, 2, 2}, {'d', 103, 0, 0, 3, 3}, {'d', 103, 0, 0, 4, 4},
        {'d', 103, 0, 0, 5, 2}, {'s', 103, 0, 0, 3}, {'d', 103, 0, 0, 6, 3}, {'c', 103, 0, 9}},
       {"0:103:1@9", "0:103:2@9", "0:103:5@9", "0:103:6@9"},
       {"2:103:0"},
       0,
       kTwoItems,
       true},
      {"statement undo 7 across the spill boundary keeps 6, 8 and 9 in order",
       {{'d', 104, 0, 0, 6, 0, 6}, {'d', 104, 0, 0, 7, 0, 7}, {'d', 104, 0, 0, 8, 0, 8}, {'d', 104, 0, 0, 9, 0, 9},
        {'d', 104, 0, 0, 17, 0, 7}, {'u', 104, 0, 0, 7}, {'c', 104, 0, 9}},
       {"0:104:6@9", "0:104:8@9", "0:104:9@9"},
       {"2:104:0"},
       0,
       kTwoItems,
       true},
      {"undo of every spilled item, then more items: only those after it",
       {{'d', 105, 0, 0, 1, 0, 4}, {'d', 105, 0, 0, 2, 0, 4}, {'d', 105, 0, 0, 3, 0, 4}, {'u', 105, 0, 0, 4},
        {'d', 105, 0, 0, 5, 0, 5}, {'c', 105, 0, 9}},
       {"0:105:5@9"},
       {"2:105:0"},
       0,
       kTwoItems,
       true},
      {"mirror: a spilled entry waits for both commits, in the major's order",
       {{'d', 106, 1, 0, 1}, {'d', 106, 1, 0, 2}, {'d', 107, 1, 0, 3}, {'d', 106, 1, 0, 4}, {'p', 106, 1, 5},
        {'p', 107, 1, 6}, {'c', 107, 0, 6}, {'c', 106, 0, 5}},
       {"1:106:1@5", "1:106:2@5", "1:106:4@5", "1:107:3@6"},
       {},
       0,
       kTwoItems,
       true},
      {"root dead: spilled items are discarded",
       {{'d', 108, 0, 0, 1}, {'d', 108, 0, 0, 2}, {'d', 108, 1, 0, 3}, {'d', 108, 0, 0, 4},
        {'x', 0, 0, 0, 0, 0, 0, 3}},
       {},
       {},
       0,
       kTwoItems,
       true},
      {"peer dead: a committed spilled mirror entry is written",
       {{'d', 109, 1, 0, 1}, {'d', 109, 1, 0, 2}, {'d', 109, 1, 0, 3}, {'c', 109, 0, 4}, {'x', 0, 0, 0, 0, 0, 0, 2}},
       {"1:109:1@4", "1:109:2@4", "1:109:3@4"},
       {},
       0,
       kTwoItems,
       true},
      {"rollback of a spilled transaction writes nothing",
       {{'d', 110, 0, 0, 1}, {'d', 110, 0, 0, 2}, {'d', 110, 0, 0, 3}, {'r', 110}, {'c', 110, 0, 9}},
       {},
       {},
       0,
       kTwoItems,
       true},
  };
  for (const Case& c : cases) {
    // Each case starts with a new table for node 1 and four partitions. Entries that a case leaves
    // held on purpose must not reach the next one.
    init_modi_log_hash_tab(modi_assign_partis(tab, 1, 4));
    set_modi_hold_limit(c.limit);
    written.clear();
    peers.clear();
    acks.clear();
    for (const Step& s : c.steps) run(s);
    EXPECT_EQ(written, c.written) << c.name;
    EXPECT_EQ(peers, c.peers) << c.name;
    EXPECT_EQ(modi_held_partis(), c.held) << c.name;
    ModiHoldFigures f = modi_hold_figures();
    EXPECT_EQ(f.spilled > 0, c.spills) << c.name;
    // The peak shows that room is made before an item is added. Spilling only after the limit was
    // passed would give the same written items and still fail here.
    EXPECT_LE(f.peak, modi_hold_limit()) << c.name;
    EXPECT_EQ(f.failed, 0) << c.name;
    // Every entry ended: its file is gone.
    if (c.held == 0) {
      EXPECT_EQ(f.held, 0) << c.name;
      EXPECT_EQ(f.files, 0) << c.name;
      EXPECT_EQ(spill_files_in(spill_dir.path()), 0) << c.name;
    }
  }
  set_modi_hold_limit(0);

  // A spill file that cannot be made: the items stay in memory, beyond the
  // limit, and none is lost.
  init_modi_log_hash_tab(modi_assign_partis(tab, 1, 4));
  set_modi_hold_limit(kTwoItems);
  written.clear();
  // The fault has to last over items 3 and 4, the ones that no longer fit under the limit of two.
  // io_fault_clear takes it away before item 5.
  io_fault_add(IoFault{.op = IO_OPEN, .kind = FAULT_ENOSPC, .path = ".SPL"});
  for (int i = 1; i <= 4; i++) run({'d', 111, 0, 0, i});
  io_fault_clear();
  ModiHoldFigures f = modi_hold_figures();
  EXPECT_GT(f.failed, 0);
  // All four items are still in memory, each with one payload byte, which is twice the limit.
  // Losing an item would be worse than going over it.
  EXPECT_EQ(f.held, 4 * static_cast<int64_t>(sizeof(ModiData) + 1));
  // Writable again: the next item spills everything held, in order.
  run({'d', 111, 0, 0, 5});
  // Nothing is left in memory: the four older items and the new one are all in the file, and the
  // commit reads them back from there.
  EXPECT_EQ(modi_hold_figures().held, 0);
  run({'c', 111, 0, 9});
  EXPECT_EQ(written, (std::vector<std::string>{"0:111:1@9", "0:111:2@9", "0:111:3@9", "0:111:4@9", "0:111:5@9"}));
  EXPECT_EQ(spill_files_in(spill_dir.path()), 0);
  set_modi_hold_limit(0);
  // A commit of a transaction held nowhere is still answered.
  init_modi_log_hash_tab(modi_assign_partis(tab, 1, 4));
  acks.clear();
  // Transaction 99 sent no data here, yet its root, the default node 3, gets its answer.
  run({'c', 99, 0, 1});
  EXPECT_EQ(acks, (std::vector<std::string>{"3:99"}));
  EXPECT_EQ(modi_held_trans(), 0);
  // An empty table serves no partition, so nothing of this test is left for the next one.
  init_modi_log_hash_tab({});
  modi_log_write_item = saved_write;
  modi_ack_root = saved_ack;
  modi_post_ctl = saved_post;
}

// Undo in a spill file of many statements, whose marks were thinned: the
// rewrite still finds every item to drop and keeps the others in order; a
// copy made before is untouched.
TEST(ModiSpill, UndoFindsItsItemsPastThinnedMarks) {
  qvtest::TempDir dir;
  ASSERT_TRUE(modi_spill_reset(dir.path()));
  constexpr int kItems = 3000;  // item i: statement i, savepoint i / 100
  // Each item carries its own index as payload, by which items_of recognises it. append takes only
  // what it needs to write, so the item is freed here. When the file cannot be made the loop does
  // not run, and the caller checks for null.
  auto fill = [] {
    std::unique_ptr<ModiSpill> f = ModiSpill::create("U");
    for (int i = 0; i < kItems && f; i++) {
      ModiData* d = modi_new_item(4);
      d->sp_no = i / 100;
      d->cmd_no = i;
      memcpy(d->payload(), &i, 4);
      EXPECT_TRUE(f->append(*d));
      modi_free_item(d);
    }
    return f;
  };
  // Reads the file in order and returns the indexes. read_each gives each item to the callback,
  // which has to free it.
  auto items_of = [](const ModiSpill& f) {
    std::vector<int> out;
    EXPECT_TRUE(f.read_each([&](ModiData* d) {
      int v = 0;
      memcpy(&v, d->payload(), 4);
      out.push_back(v);
      modi_free_item(d);
    }));
    return out;
  };
  struct Case {
    bool by_sp;
    int32_t arg;
    int first_dropped, last_dropped;  // -1: none
  };
  // Savepoint 25 starts at item 25 * 100 = 2500, and everything from there to the end goes. The
  // last item, 2999, has savepoint 2999 / 100 = 29, so savepoint 30 finds nothing to drop, and
  // neither does statement 5000. Statements 0 and 2999 are the first and the last item of the
  // file.
  const Case cases[] = {{false, 1500, 1500, 1500}, {false, 0, 0, 0},       {false, kItems - 1, kItems - 1, kItems - 1},
                        {false, 5000, -1, -1},     {true, 25, 2500, kItems - 1}, {true, 0, 0, kItems - 1},
                        {true, 30, -1, -1}};
  for (const Case& c : cases) {
    std::unique_ptr<ModiSpill> f = fill();
    ASSERT_NE(f, nullptr);
    std::unique_ptr<ModiSpill> before = f->copy("C");
    ASSERT_NE(before, nullptr);
    // Both calls must also report success when nothing matches, as for statement 5000, and then
    // leave all 3000 items in place.
    EXPECT_TRUE(c.by_sp ? f->drop_from_savepoint(c.arg) : f->drop_statement(c.arg));
    std::vector<int> want;
    for (int i = 0; i < kItems; i++)
      if (c.first_dropped < 0 || i < c.first_dropped || i > c.last_dropped) want.push_back(i);
    EXPECT_EQ(items_of(*f), want) << c.by_sp << " " << c.arg;
    EXPECT_EQ(f->items(), static_cast<int64_t>(want.size())) << c.by_sp << " " << c.arg;
    EXPECT_EQ(before->items(), kItems);
    EXPECT_EQ(items_of(*before).size(), static_cast<size_t>(kItems));
  }
  // A write that fails: an append leaves the file as it was; a rewrite that
  // fails leaves it broken, and reading it says so.
  std::unique_ptr<ModiSpill> f = fill();
  ASSERT_NE(f, nullptr);
  ModiData* d = modi_new_item(4);
  // The fault is for one write only, so it hits this append, and the check that follows can read
  // the file normally.
  io_fault_add(IoFault{.op = IO_WRITE, .kind = FAULT_ENOSPC, .times = 1});
  EXPECT_FALSE(f->append(*d));
  modi_free_item(d);
  EXPECT_EQ(f->items(), kItems);
  EXPECT_EQ(items_of(*f).size(), static_cast<size_t>(kItems));
  io_fault_add(IoFault{.op = IO_WRITE, .kind = FAULT_EIO, .times = 1});
  EXPECT_FALSE(f->drop_statement(10));
  io_fault_clear();
  // Items may arrive before the failure is noticed, so the callback still frees what it gets. The
  // result alone tells that the file cannot be used.
  EXPECT_FALSE(f->read_each([](ModiData* x) { modi_free_item(x); }));
  // The spill object removes its file when it is destroyed. It has to go before the two counts
  // below, and the files of the loop went with their own pointers.
  f.reset();
  EXPECT_EQ(modi_spill_files(), 0);
  EXPECT_EQ(spill_files_in(dir.path()), 0);
}

TEST(ModiSrv, PartitionsAlternateMajorAndMirrorOverTheServers) {
  std::vector<ModiSrv> tab = {{1, 1}, {2, 1}, {5, 1}};
  std::vector<ModiParti> two = modi_assign_partis(tab, 2, 4);
  // Partition p: major entry p mod 3, mirror the next.
  struct Expect {
    int parti;
    ModiParti p;
  };
  // Node 2 is entry 1. Partition 0 has entries 0 and 1, so node 2 is mirror with peer 1. Partition
  // 1 has entries 1 and 2, so it is major with peer 5. Partition 2 has entries 2 and 0 and is not
  // served by node 2, and partition 3 is like partition 0.
  for (const Expect& e : std::vector<Expect>{{0, {1, 0, 1}}, {1, {1, 1, 5}}, {2, {0, 0, 0}}, {3, {1, 0, 1}}}) {
    EXPECT_EQ(two[e.parti].served, e.p.served) << e.parti;
    EXPECT_EQ(two[e.parti].major, e.p.major) << e.parti;
    EXPECT_EQ(two[e.parti].peer, e.p.peer) << e.parti;
  }
  std::vector<ModiParti> one = modi_assign_partis({{1, 1}}, 1, 8);
  // A single server is major of every partition. The mirror would be the same node again, so there
  // is none and the peer is 0.
  for (int p = 0; p < 8; p++) EXPECT_TRUE(one[p].served && one[p].major && one[p].peer == 0);
  // The table has entries beyond the 8 partitions asked for, and these are not served.
  EXPECT_FALSE(one[8].served);
}

TEST(ModiSrv, RoomIsGrantedOnlyWithinTheQueuesBound) {
  struct Case {
    int64_t queued, granted, need, ask, want;
  };
  // A queue of 8000 bytes: a grant gives what is needed and at most an
  // eighth of the bound more, within what is free; a message larger than
  // the bound goes alone into an empty queue.
  const Case cases[] = {
      {0, 0, 100, 100, 100},      {0, 0, 100, 100000, 1100},  {0, 0, 8000, 8000, 8000},
      {0, 0, 9000, 9000, 9000},   {1, 0, 9000, 9000, 0},      {7000, 0, 500, 5000, 1000},
      {7000, 500, 500, 5000, 500}, {7000, 500, 501, 501, 0},  {0, 7990, 100, 100, 0},
      {0, 7900, 100, 100, 100},   {8000, 0, 1, 1, 0},
  };
  // Need 100 and ask 100000 give 100 + 8000 / 8 = 1100. With 7000 queued and 500 granted, 500
  // bytes are free: a need of 500 gets just that, and a need of 501 gets 0, because a grant below
  // the need would be of no use. Bytes already granted count like queued ones, so 7990 granted
  // leave only 10 for a need of 100.
  for (const Case& k : cases)
    EXPECT_EQ(modi_room_grant(8000, k.queued, k.granted, k.need, k.ask), k.want)
        << k.queued << " " << k.granted << " " << k.need << " " << k.ask;
}

}  // namespace

// Partition logs in one process: file names, items and end markers as the
// bytes on disk show them, continuing a log after a restart (ended file,
// torn tail), definitions from the meta file, failed and short writes, and
// the write queue with its after-written call-back and its count of bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cluster/clu_modi_log.h"
#include "cluster/clu_modi_spill.h"
#include "cluster/clu_modi_srv.h"
#include "server/config.h"
#include "storage/io_fault.h"
#include "tests/support/runtime.h"
#include "tests/support/test_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads the whole file as raw bytes. A file that can't be opened gives an empty vector, so a size
// of 0 alone doesn't tell a missing file from an empty one.
Bytes file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Copies with memcpy because an item can start at any byte offset, such as 70. When a full header
// doesn't fit at off, the result stays all zero.
ModiItemHead head_at(const Bytes& b, size_t off) {
  ModiItemHead h{};
  if (off + sizeof h <= b.size()) memcpy(&h, b.data() + off, sizeof h);
  return h;
}

// Compares the full header, file_no and file_off included. It fits the marker that ends a file by
// size or by a switch item; the marker written by end_segment carries its own position, which the
// test clears before calling this.
bool all_zero_but_action(const ModiItemHead& h) {
  ModiItemHead z{};
  z.action = MODI_ACT_EOF;
  return memcmp(&h, &z, sizeof h) == 0;
}

// Collects the calls made through modi_record_max_fn. The vector has no lock, so the queue test
// reads it only after modi_log_wait_idle.
std::vector<std::tuple<int32_t, uint32_t, uint32_t>> recorded;
void record(int32_t db, uint32_t parti, uint32_t no) { recorded.emplace_back(db, parti, no); }

// Each test runs in its own temporary directory, which becomes the working directory so that the
// relative QHOME paths land there. The piece length and the record hook are process-wide, so they
// are saved here and put back by the destructor.
class ModiLogTest : public ::testing::Test {
 protected:
  ModiLogTest() {
    qvtest::start_runtime();
    char buf[4096];
    old_ = getcwd(buf, sizeof buf) ? buf : ".";
    EXPECT_EQ(chdir(dir_.path().c_str()), 0);
    mkdir("QHOME", 0770);
    mkdir("QHOME/QMODI", 0770);
    saved_len_ = g_modify_log_pice_len;
    saved_record_ = modi_record_max_fn;
    modi_record_max_fn = record;
    recorded.clear();
    clear_ddl_modi_cache();
  }
  ~ModiLogTest() override {
    io_fault_clear();
    g_modify_log_pice_len = saved_len_;
    modi_record_max_fn = saved_record_;
    clear_ddl_modi_cache();
    // Leaves the temporary directory while dir_ still exists, since members are destroyed only
    // after this body ends.
    EXPECT_EQ(chdir(old_.c_str()), 0);
  }
  static std::string data_file(int32_t db, uint32_t p, uint32_t no) {
    // Drops the five characters of "/MODI", so (9, 2, 0) gives
    // QHOME/QMODI/DB00000009/DB_00000002_00000000.DMF.
    return "QHOME/QMODI" + modi_data_path(db, p, no).substr(5);
  }
  // An item of n payload bytes filled with fill.
  static std::pair<ModiItemHead, Bytes> item(uint8_t action, int32_t db, size_t n, uint8_t fill = 0x5A) {
    // file_no and file_off stay zero here; write_item fills them in the caller's header, where the
    // tests read the position back.
    ModiItemHead h{};
    h.trans_id = 42;
    h.action = action;
    h.db_id = db;
    h.obj_id = 70;
    h.length = static_cast<int32_t>(n);
    return {h, Bytes(n, fill)};
  }
  qvtest::TempDir dir_;
  std::string old_;
  int saved_len_;
  void (*saved_record_)(int32_t, uint32_t, uint32_t);
};

TEST(ModiLogNames, PathsAndFileNumbers) {
  EXPECT_EQ(modi_data_path(9, 2, 0), "/MODI/DB00000009/DB_00000002_00000000.DMF");
  EXPECT_EQ(modi_data_path(0, 255, 0x1A), "/MODI/QV_000000FF_0000001A.DMF");
  EXPECT_EQ(modi_meta_path(9, 7), "/MODI/DB00000009/META/DB_007.meta");
  EXPECT_EQ(modi_meta_path(0, 7), "/MODI/META/QV_007.meta");
  // Letter case doesn't matter and the file number is hexadecimal, so 0000000A is 10. The -1 rows
  // are another partition, a QV name asked for with database 9, a digit that isn't hexadecimal,
  // another extension and text after the extension.
  const std::tuple<const char*, int32_t, uint32_t, int64_t> names[] = {
      {"DB_00000002_0000000A.DMF", 9, 2, 10},  {"db_00000002_0000000a.dmf", 9, 2, 10},
      {"DB_00000003_0000000A.DMF", 9, 2, -1},  {"QV_00000002_00000001.DMF", 0, 2, 1},
      {"QV_00000002_00000001.DMF", 9, 2, -1},  {"DB_00000002_0000000G.DMF", 9, 2, -1},
      {"DB_00000002_0000000A.DMX", 9, 2, -1},  {"DB_00000002_0000000A.DMF.x", 9, 2, -1},
  };
  for (const auto& [name, db, p, want] : names) EXPECT_EQ(modi_file_no_of(name, db, p), want) << name;
}

TEST_F(ModiLogTest, FirstItemAndSizeSwitch) {
  // One unit is 1 MiB, 1048576 bytes. The first item takes 60 + 10 = 70 bytes and each later one
  // 300060, so three of those reach 900250 and the fourth 1200310, past the limit.
  g_modify_log_pice_len = 1;
  ModiLog log(9, 2, 0);
  ASSERT_FALSE(log.failed());
  auto [h, p] = item(1, 9, 10);
  ASSERT_TRUE(log.write_item(h, p.data(), true));
  Bytes b = file_bytes(data_file(9, 2, 0));
  ASSERT_EQ(b.size(), 70u);
  EXPECT_EQ(b[8], 1);
  EXPECT_EQ(head_at(b, 0).file_off, 0);
  EXPECT_EQ(head_at(b, 0).file_no, 0u);
  // Items of 300000 bytes: the fourth reaches 1 MiB and is the file's last.
  int64_t end = 70;
  for (int i = 0; i < 4; i++) {
    auto [h2, p2] = item(2, 9, 300000);
    ASSERT_TRUE(log.write_item(h2, p2.data(), true));
    EXPECT_EQ(h2.file_off, end);
    end += 300060;
  }
  // The log has moved on as soon as the fourth item is written, without waiting for another one to
  // arrive.
  EXPECT_EQ(log.file_no(), 1u);
  EXPECT_EQ(log.length(), 0);
  b = file_bytes(data_file(9, 2, 0));
  // The end marker is a bare header of 60 bytes placed after the item that passed the limit, so a
  // file may grow beyond the piece length.
  ASSERT_EQ(static_cast<int64_t>(b.size()), end + 60);
  EXPECT_TRUE(all_zero_but_action(head_at(b, static_cast<size_t>(end))));
  // Exactly one entry shows that opening file 0 and the writes into it recorded nothing; only the
  // move to file 1 did.
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0], std::make_tuple(9, 2u, 1u));
  auto [h3, p3] = item(1, 9, 5);
  ASSERT_TRUE(log.write_item(h3, p3.data(), false));
  EXPECT_EQ(h3.file_no, 1u);
  EXPECT_EQ(h3.file_off, 0);
}

TEST_F(ModiLogTest, EndMarkersOfSwitchAndRequest) {
  ModiLog log(9, 0, 4);
  auto [h, p] = item(1, 9, 20);
  ASSERT_TRUE(log.write_item(h, p.data(), false));
  uint32_t no = 0;
  // end_segment closes the current file and hands back the number of the next one. The item takes
  // 60 + 20 = 80 bytes, so the marker starts at 80 and the file ends at 140.
  ASSERT_TRUE(log.end_segment(&no, false));
  EXPECT_EQ(no, 5u);
  Bytes b = file_bytes(data_file(9, 0, 4));
  ASSERT_EQ(b.size(), 140u);
  ModiItemHead m = head_at(b, 80);
  EXPECT_EQ(m.action, MODI_ACT_EOF);
  EXPECT_EQ(m.file_no, 4u);
  EXPECT_EQ(m.file_off, 80);
  // Clears the two position fields already checked, so that the comparison covers the rest of the
  // header.
  m.file_no = 0;
  m.file_off = 0;
  EXPECT_TRUE(all_zero_but_action(m));
  EXPECT_TRUE(recorded.empty());  // not the major
  // A file-switch item is the last of its small file.
  auto [s, sp] = item(MODI_ACT_SWITCH, 9, 4);
  ASSERT_TRUE(log.write_item(s, sp.data(), true));
  b = file_bytes(data_file(9, 0, 5));
  // 64 bytes of switch item and 60 of marker. The action ends the file here, not its size.
  ASSERT_EQ(b.size(), 124u);
  EXPECT_EQ(b[8], MODI_ACT_SWITCH);
  EXPECT_TRUE(all_zero_but_action(head_at(b, 64)));
  EXPECT_EQ(log.file_no(), 6u);
  EXPECT_EQ(file_bytes(data_file(9, 0, 6)).size(), 0u);
}

TEST_F(ModiLogTest, RestartContinuesAfterEndedFileAndCutsTornTail) {
  {
    ModiLog log(9, 1, 0);
    auto [h, p] = item(1, 9, 20);
    ASSERT_TRUE(log.write_item(h, p.data(), false));
    uint32_t no = 0;
    ASSERT_TRUE(log.end_segment(&no, false));
    auto [h2, p2] = item(1, 9, 30);
    ASSERT_TRUE(log.write_item(h2, p2.data(), false));
  }
  // A torn item at the end of file 1 (half a header).
  {
    std::ofstream f(data_file(9, 1, 1), std::ios::binary | std::ios::app);
    f.write("0123456789012345678901234567890", 31);
  }
  int64_t len = 0;
  // The length is the plain file size, torn bytes included: 60 + 30 = 90 for the whole item plus
  // 31. Finding the last file doesn't check its items.
  EXPECT_EQ(get_log_last_finfo(9, 1, &len), 1);
  EXPECT_EQ(len, 90 + 31);
  // Opened at its ended file 0, the log goes on at 1 without the torn bytes.
  ModiLog log(9, 1, 0);
  EXPECT_EQ(log.file_no(), 1u);
  EXPECT_EQ(log.length(), 90);
  EXPECT_EQ(file_bytes(data_file(9, 1, 1)).size(), 90u);
}

TEST_F(ModiLogTest, LastFileOfAPartition) {
  // No log is opened in this test, so the directory has to be made by hand.
  mkdir("QHOME/QMODI/DB00000009", 0770);
  for (const char* n : {"DB_00000001_00000009.DMF", "DB_00000001_0000000A.DMF", "DB_00000002_0000000F.DMF"}) {
    std::ofstream f(std::string("QHOME/QMODI/DB00000009/") + n, std::ios::binary);
    if (std::string(n).find("0A.") != std::string::npos) f.write("abc", 3);
  }
  int64_t len = -1;
  // File 0000000F belongs to partition 2 and must not win over 0000000A, which is 10 and holds the
  // 3 bytes.
  EXPECT_EQ(get_log_last_finfo(9, 1, &len), 10);
  EXPECT_EQ(len, 3);
  // With no file for the partition the length is set to 0, not left at its former value. Database
  // 8 doesn't even have a directory and gives -1 too.
  EXPECT_EQ(get_log_last_finfo(9, 3, &len), -1);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(get_log_last_finfo(8, 1, &len), -1);
}

// The DDL payload defining table 70 of database 9 with the given columns.
Bytes ddl_payload(const std::vector<std::string>& cols) {
  Bytes blk;
  auto put = [&blk](const void* v, size_t n) {
    const auto* b = static_cast<const uint8_t*>(v);
    blk.insert(blk.end(), b, b + n);
  };
  auto name = [&](const std::string& s) {
    auto n = static_cast<int16_t>(s.size());
    put(&n, 2);
    put(s.data(), s.size());
  };
  int32_t ids[] = {9, 3, 70};
  put(ids, sizeof ids);
  name("T");
  auto count = static_cast<int16_t>(cols.size());
  put(&count, 2);
  for (int16_t i = 0; i < count; i++) {
    put(&i, 2);
    name(cols[static_cast<size_t>(i)]);
  }
  Bytes out(4, 0);
  out.push_back(static_cast<uint8_t>(blk.size()));
  out.push_back(static_cast<uint8_t>(blk.size() >> 8));
  out.insert(out.end(), blk.begin(), blk.end());
  return out;
}

// Actions 8 and 9 carry table definitions between three data items. Each data item must find the
// latest definition written before it, not the newest one in the log.
TEST_F(ModiLogTest, DefinitionInForceAtEachItem) {
  auto write = [](ModiLog& log, uint8_t action, const Bytes& p) {
    ModiItemHead h{};
    h.action = action;
    h.db_id = 9;
    h.obj_id = 70;
    h.parti = 3;
    h.length = static_cast<int32_t>(p.size());
    EXPECT_TRUE(log.write_item(h, p.data(), false));
    // The returned header now holds the file number and offset set by write_item, which place the
    // item among the definitions.
    return h;
  };
  ModiItemHead before, between, after;
  {
    ModiLog log(9, 3, 0);
    before = write(log, 1, Bytes(8, 1));
    write(log, 8, ddl_payload({"A"}));
    between = write(log, 1, Bytes(8, 1));
    write(log, 9, ddl_payload({"A", "B"}));
    after = write(log, 1, Bytes(8, 1));
  }
  // Run once with the cache filled by the writes and once after it was cleared. An ASSERT in here
  // leaves only the lambda, and the test body goes on.
  auto check = [&] {
    EXPECT_EQ(cache_get_ddl_modi_log(before), nullptr);
    const ModiTable* t1 = cache_get_ddl_modi_log(between);
    ASSERT_NE(t1, nullptr);
    EXPECT_EQ(t1->cols, std::vector<std::string>({"A"}));
    const ModiTable* t2 = cache_get_ddl_modi_log(after);
    ASSERT_NE(t2, nullptr);
    EXPECT_EQ(t2->cols, std::vector<std::string>({"A", "B"}));
    // Same position but another partition: definitions of partition 3 must not answer for
    // partition 4.
    ModiItemHead other = after;
    other.parti = 4;
    EXPECT_EQ(cache_get_ddl_modi_log(other), nullptr);
  };
  check();
  // After a restart the meta file gives the same answers.
  clear_ddl_modi_cache();
  ModiLog again(9, 3, 0);
  check();
}

TEST_F(ModiLogTest, FailedWriteKeepsTheLengthAndShortWritesFinish) {
  ModiLog log(9, 5, 0);
  auto [h, p] = item(1, 9, 100);
  // One write stores only part of its bytes; the log has to write the rest, so the file still gets
  // all 60 + 100 = 160.
  IoFault shrt{IO_WRITE, FAULT_SHORT};
  shrt.times = 1;
  io_fault_add(shrt);
  ASSERT_TRUE(log.write_item(h, p.data(), false));
  EXPECT_EQ(log.length(), 160);
  EXPECT_EQ(file_bytes(data_file(9, 5, 0)).size(), 160u);
  io_fault_clear();
  IoFault full{IO_WRITE, FAULT_ENOSPC};
  full.times = 1;
  io_fault_add(full);
  auto [h2, p2] = item(1, 9, 100);
  EXPECT_FALSE(log.write_item(h2, p2.data(), false));
  EXPECT_TRUE(log.failed());
  // The failed item leaves neither a longer length nor stray bytes, so the file still ends at a
  // whole item.
  EXPECT_EQ(log.length(), 160);
  EXPECT_EQ(file_bytes(data_file(9, 5, 0)).size(), 160u);
  // A failed log takes nothing more.
  io_fault_clear();
  // The fault is gone by now, so the refusal comes from the log's own failed state, which a later
  // good write can't lift.
  auto [h3, p3] = item(1, 9, 10);
  EXPECT_FALSE(log.write_item(h3, p3.data(), false));
  EXPECT_EQ(file_bytes(data_file(9, 5, 0)).size(), 160u);
}

std::atomic<int> called{0};
std::atomic<int64_t> seen_len{-1};
// Notes how long the log is at the moment of the call; -2 means no log was found and -1 that no
// call came. The length is stored before the count goes up, so whoever sees the count also sees
// the length.
void after_cb(void*) {
  ModiLog* l = get_modify_log(9, 1);
  seen_len = l ? l->length() : -2;
  called++;
}

TEST_F(ModiLogTest, WriterQueueCallsBackAfterItsItems) {
  // The vector is indexed by partition number. Only 1 and 4 are filled in, which is why two logs
  // are opened.
  std::vector<ModiParti> partis(MODI_PARTI_MAX, ModiParti{});
  partis[1] = ModiParti{1, 1, 0};
  partis[4] = ModiParti{1, 0, 0};
  init_modi_log_hash_tab(partis);
  ASSERT_EQ(open_modify_logs(partis), 2);
  std::thread w0(modi_log_wrt_loop, 0), w1(modi_log_wrt_loop, 1);
  called = 0;
  for (int i = 0; i < 3; i++) {
    ModiData* d = modi_new_item(40);
    d->head.action = 1;
    d->head.db_id = 9;
    d->head.parti = 1;
    // The queue takes the item over; the test must not free or touch it afterwards.
    modi_log_write_item(d);
  }
  modi_log_after_written(1, after_cb, nullptr);
  // A partition not served drops its items and calls back at once.
  ModiData* stray = modi_new_item(4);
  stray->head.parti = 2;
  modi_log_write_item(stray);
  // Adds 10 where after_cb adds 1, so the sum of 11 proves that each call-back ran exactly once.
  modi_log_after_written(2, [](void*) { called += 10; }, nullptr);
  EXPECT_TRUE(modi_log_wait_idle(1, 5000));
  EXPECT_EQ(called.load(), 11);
  // Three items of 60 + 40 bytes: all of them were in the log before the call-back ran.
  EXPECT_EQ(seen_len.load(), 300);
  // The new log of database 9 in partition 1 was recorded (major) at 0.
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(recorded[0], std::make_tuple(9, 1u, 0u));
  EXPECT_EQ(file_bytes(data_file(9, 1, 0)).size(), 300u);
  // The writer loops return only after the stop, so it has to come before the joins.
  modi_log_stop_writers();
  w0.join();
  w1.join();
  init_modi_log_hash_tab({});
  // Started again, the log goes on where it was.
  ASSERT_EQ(open_modify_logs(partis), 2);
  ModiLog* l = get_modify_log(9, 1);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->length(), 300);
  modi_log_stop_writers();
}

// A spilled run handed to the writer is written item by item in its place
// in the queue, with the commit time it was given, and its file goes.
TEST_F(ModiLogTest, SpilledRunIsWrittenInItsPlaceAndItsFileRemoved) {
  std::vector<ModiParti> partis(MODI_PARTI_MAX, ModiParti{});
  partis[1] = ModiParti{1, 1, 0};
  init_modi_log_hash_tab(partis);
  ASSERT_EQ(open_modify_logs(partis), 1);
  std::thread w0(modi_log_wrt_loop, 0);
  auto item = [](uint8_t tag) {
    ModiData* d = modi_new_item(40);
    d->head.action = 1;
    d->head.db_id = 9;
    d->head.parti = 1;
    d->head.commit_time = 5;
    memset(d->payload(), tag, 40);
    return d;
  };
  std::unique_ptr<ModiSpill> run = ModiSpill::create("T");
  ASSERT_NE(run, nullptr);
  // The path is taken now because release() below leaves run null.
  std::string run_path = run->path();
  for (uint8_t tag : {2, 3}) {
    ModiData* d = item(tag);
    ASSERT_TRUE(run->append(*d));
    // append doesn't take the item over, so the test frees it; the tag still reaches the log from
    // the spill file.
    modi_free_item(d);
  }
  modi_log_write_item(item(1));
  // Hands the run over to the queue with commit time 7, which replaces the 5 stored in its items.
  // The single items around it keep their 5.
  modi_log_write_run(1, run.release(), 7);
  modi_log_write_item(item(4));
  called = 0;
  modi_log_after_written(1, after_cb, nullptr);
  EXPECT_TRUE(modi_log_wait_idle(1, 5000));
  EXPECT_EQ(called.load(), 1);
  EXPECT_EQ(seen_len.load(), 400);
  Bytes b = file_bytes(data_file(9, 1, 0));
  ASSERT_EQ(b.size(), 400u);
  const int64_t times[] = {5, 7, 7, 5};
  for (size_t i = 0; i < 4; i++) {
    ModiItemHead h = head_at(b, i * 100);
    EXPECT_EQ(h.commit_time, times[i]) << i;
    EXPECT_EQ(h.file_off, static_cast<int64_t>(i * 100)) << i;
    // Byte 60 of each 100-byte item is the first payload byte, its tag, so tags 1 to 4 in order
    // show the run sits between the two single items.
    EXPECT_EQ(b[i * 100 + 60], i + 1) << i;
  }
  struct stat st;
  EXPECT_NE(stat(run_path.c_str(), &st), 0);
  EXPECT_EQ(modi_spill_files(), 0);
  modi_log_stop_writers();
  w0.join();
  init_modi_log_hash_tab({});
}

// The writer's queue counts what waits in it against the room: an item by
// its block, a spilled run by its file, taken off as they are written or
// dropped at a stop; a call-back counts nothing.
TEST_F(ModiLogTest, WriterQueueCountsItsBytesUntilWritten) {
  std::vector<ModiParti> partis(MODI_PARTI_MAX, ModiParti{});
  partis[1] = ModiParti{1, 1, 0};
  init_modi_log_hash_tab(partis);
  // The figures belong to the whole process, so the checks compare against this starting value
  // instead of zero.
  const int64_t before = modi_queue_figures().writer;
  auto item = [] {
    ModiData* d = modi_new_item(40);
    d->head.action = 1;
    d->head.db_id = 9;
    d->head.parti = 1;
    return d;
  };
  // Queues an item, a run of two items, a call-back and another item, and returns the bytes they
  // should count for.
  auto hand_over = [&] {
    std::unique_ptr<ModiSpill> run = ModiSpill::create("W");
    EXPECT_NE(run, nullptr);
    // ASSERT can't be used in a lambda that returns a value, so a missing run is reported above
    // and left here. The zero is typed to match the other return.
    if (!run) return int64_t{0};
    for (int i = 0; i < 2; i++) {
      ModiData* d = item();
      EXPECT_TRUE(run->append(*d));
      modi_free_item(d);
    }
    // Read before release(), after which run no longer points to anything.
    int64_t run_bytes = run->bytes();
    modi_log_write_item(item());
    modi_log_write_run(1, run.release(), 7);
    modi_log_after_written(1, [](void*) {}, nullptr);
    modi_log_write_item(item());
    return 2 * static_cast<int64_t>(sizeof(ModiData) + 40) + run_bytes;
  };
  // Written by the writer.
  ASSERT_EQ(open_modify_logs(partis), 1);
  // Done before the writer thread starts, so nothing can leave the queue until its count has been
  // checked. A block is 124 bytes and a spilled item takes 128 in its file, 504 in all.
  int64_t queued = hand_over();
  EXPECT_EQ(queued, 2 * 124 + 2 * 128);
  EXPECT_EQ(modi_queue_figures().writer - before, queued);
  std::thread w0(modi_log_wrt_loop, 0);
  EXPECT_TRUE(modi_log_wait_idle(1, 5000));
  EXPECT_EQ(modi_queue_figures().writer, before);
  // At least, not exactly, because the peak may have been set higher earlier in the process.
  EXPECT_GE(modi_queue_figures().writer_peak - before, queued);
  EXPECT_EQ(file_bytes(data_file(9, 1, 0)).size(), 400u);
  modi_log_stop_writers();
  w0.join();
  // Dropped by a stop before any writer ran.
  ASSERT_EQ(open_modify_logs(partis), 1);
  EXPECT_EQ(hand_over(), queued);
  EXPECT_EQ(modi_queue_figures().writer - before, queued);
  // No thread was started this time, so the stop itself must empty the queue, take its bytes off
  // the count and remove the file of the run.
  modi_log_stop_writers();
  EXPECT_EQ(modi_queue_figures().writer, before);
  EXPECT_EQ(modi_spill_files(), 0);
  init_modi_log_hash_tab({});
}

}  // namespace

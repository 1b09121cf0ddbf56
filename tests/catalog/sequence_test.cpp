// Sequences: rows, next values by blocks recorded ahead of use (and kept
// through a rollback of the caller), bounds, serial sequences and drops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/cata_depend.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_sequence.h"
#include "server/err_no.h"
#include "server/error.h"
#include "tests/catalog/table_rows_fixture.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/transaction.h"
#include "types/auth_check.h"
#include "tests/support/cells.h"

namespace {

// Runs the sequence code against the catalog rows that TableRowsTest sets up. Tests create a
// sequence through create(), draw values with next_values() and compare them with CURR_VAL in the
// stored row, so both the handed-out number and the recorded block end are checked.
class SequenceTest : public tabrows::TableRowsTest {
 protected:
  void SetUp() override {
    TableRowsTest::SetUp();
    register_sequences();
    saved_auth_ = g_auth_checks;
    // Every authorization check passes, so the results depend on the sequence rules alone. The
    // saved table goes back in TearDown before the base fixture's own teardown.
    g_auth_checks.check_auth = [](int, int, int, int, int, signed char, int) { return true; };
  }
  void TearDown() override {
    // Cached descriptors would outlive the test and carry their block into the next one. An id may
    // have no cached object, because its creation was refused or it was dropped, hence the null
    // and type checks before the cast.
    for (int32_t id : seqs_)
      if (auto* q = static_cast<QVDBObj*>(cache_get_obj(1, id)))
        if (q->obj_type == OBJ_SEQUENCE) close_sequence(static_cast<Sequence*>(q));
    g_auth_checks = saved_auth_;
    TableRowsTest::TearDown();
  }
  void next_trans() {
    end_command();
    commit_trans(nullptr);
    begin_trans(false);
    begin_command(false);
  }
  void create(int32_t id, const char* name, int64_t start, int64_t step, int32_t cache, int64_t min_val = 1,
              int64_t max_val = INT64_MAX, bool cycle = false) {
    // Recorded before the create call, so an id whose creation raises is in the list too; TearDown
    // copes with that.
    seqs_.push_back(id);
    SequenceDef d;
    d.db = 1;
    d.schema = 1;
    d.owner = 1;
    d.id = id;
    d.name = name;
    d.start = start;
    d.step = step;
    d.cache_val = cache;
    d.min_val = min_val;
    d.max_val = max_val;
    d.is_cycle = cycle;
    create_sequence(d);
  }
  std::vector<int64_t> next_values(int32_t id, int n) {
    Sequence* q = open_sequence(1, id);
    EXPECT_NE(q, nullptr);
    std::vector<int64_t> out;
    for (int i = 0; q && i < n; i++) out.push_back(get_next_seq_val(q));
    return out;
  }
  int64_t stored_curr(int32_t id) {
    // The scan is given the address of key.v, so key is declared first and outlives it.
    KeyCell key(id);
    CScanRef s(new_cscan(1, sys_tables[kSysSequences], "SEQ_ID", &key.v, false));
    // -12345 stands for "no row"; no sequence in these tests reaches that value.
    if (!s->begin() || !s->next()) return -12345;
    return get_field_i8(s.get(), "CURR_VAL");
  }
  // Forgets the cached descriptor, as a restart does.
  void forget(int32_t id) { close_sequence(open_sequence(1, id)); }
  std::vector<int32_t> seqs_;
  AuthChecks saved_auth_{};
};

TEST_F(SequenceTest, BlocksAreRecordedBeforeUseAndNeverRepeat) {
  create(8001, "S1", 5, 2, 3);
  // A different id with the same name in the same schema is refused.
  EXPECT_EQ(cells::raised([&] { create(8002, "S1", 1, 1, 1); }), err::OBJ_EXIST);
  // The creating transaction records its blocks itself.
  EXPECT_EQ(next_values(8001, 4), (std::vector<int64_t>{5, 7, 9, 11}));
  // With step 2 and a cache of 3 the blocks are 5, 7, 9 and 11, 13, 15. The fourth value opened
  // the second block, so the row already holds its last value, 15, although only 11 was handed
  // out.
  EXPECT_EQ(stored_curr(8001), 15);
  next_trans();

  // A restart skips the rest of the recorded block.
  forget(8001);
  EXPECT_EQ(next_values(8001, 1), (std::vector<int64_t>{17}));
  // 13 and 15 are lost. The new block is 17, 19, 21, and its end is stored.
  EXPECT_EQ(stored_curr(8001), 21);
  // The caller's rollback keeps what the block recorded.
  end_command();
  rollback_trans(nullptr);
  begin_trans(false);
  begin_command(false);
  EXPECT_EQ(stored_curr(8001), 21);
  // The cached descriptor still has 19 and 21 from the block before the rollback; 23 then opens
  // the block ending at 27.
  EXPECT_EQ(next_values(8001, 3), (std::vector<int64_t>{19, 21, 23}));
  EXPECT_EQ(stored_curr(8001), 27);
}

TEST_F(SequenceTest, BoundsStopOrCycle) {
  create(8011, "UP", 1, 1, 2, 1, 3);
  create(8012, "CYC", 1, 1, 2, 1, 3, true);
  create(8013, "DOWN", -1, -1, 5, -2, -1);
  next_trans();
  // With a cache of 2 and a maximum of 3 the second block is cut to the single value 3. The next
  // call finds nothing left and raises, while the cycling twin returns to 1.
  EXPECT_EQ(next_values(8011, 3), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(cells::raised([&] { next_values(8011, 1); }), err::SEQ_EXHAUSTED);
  EXPECT_EQ(next_values(8012, 4), (std::vector<int64_t>{1, 2, 3, 1}));
  // The range -1 to -2 is shorter than the cache of 5, so the block stops at the minimum.
  EXPECT_EQ(next_values(8013, 2), (std::vector<int64_t>{-1, -2}));
  EXPECT_EQ(cells::raised([&] { next_values(8013, 1); }), err::SEQ_EXHAUSTED);
  struct Case {
    int64_t start, min_val, max_val;
    int err;
  } bad[] = {{1, 5, 4, err::SEQ_MAX_BELOW_MIN}, {9, 1, 5, err::SEQ_START_RANGE}, {0, 1, 5, err::SEQ_START_RANGE}};
  int32_t id = 8020;
  // In the first case the start 1 also lies outside the bounds, yet the error is the one for a
  // maximum below the minimum: the bounds are judged before the start. The other two starts miss
  // the range 1 to 5 on either side.
  for (const Case& c : bad) {
    EXPECT_EQ(cells::raised([&] { create(id, ("BAD" + std::to_string(id)).c_str(), c.start, 1, 1, c.min_val, c.max_val); }),
              c.err)
        << c.start;
    id++;
  }

  Sequence* temp = create_temp_sequence(curr_mem(), 1, 1);
  for (int64_t v : {1, 2, 3}) EXPECT_EQ(get_next_seq_val(temp), v);
}

TEST_F(SequenceTest, SerialSequencesAndDrops) {
  const int32_t serial = 8030;
  create_serial_sequence(1, 1, serial, 1, 1);
  // This sequence does not go through create(), so its id is added by hand for TearDown.
  seqs_.push_back(serial);
  {
    KeyCell key(serial);
    CScanRef s(new_cscan(1, sys_tables[kSysSequences], "SEQ_ID", &key.v, false));
    ASSERT_TRUE(s->begin() && s->next());
    EXPECT_EQ(std::string(get_field_str(s.get(), "SEQ_NAME")), "$SYS_SEQ_" + std::to_string(serial));
    EXPECT_EQ(get_field_i4(s.get(), "USER_ID"), 1);
    // The call passes no cache size; serial sequences get 100.
    EXPECT_EQ(get_field_i4(s.get(), "CACHE_VAL"), 100);
    EXPECT_TRUE(get_field_bool(s.get(), "IS_SYS"));
  }
  create(8031, "PLAIN", 1, 1, 1);
  create(8032, "USEDSEQ", 1, 1, 1);
  // Records that view 8033 uses USEDSEQ, which is what makes the drop by name fail below. The view
  // itself is not created.
  reg_depend(1, OBJ_SEQUENCE, 1, 8032, OBJ_VIEW, 1, 8033);
  next_trans();
  // Puts the descriptor of PLAIN in the cache, so that the null lookup at the end shows the drop
  // removed it.
  ASSERT_NE(open_sequence(1, 8031), nullptr);

  std::string serial_name = "$SYS_SEQ_" + std::to_string(serial);
  struct Case {
    std::string name;
    int err;
  } refused[] = {{serial_name, err::SYS_SEQ_DROP}, {"NOSUCH", err::SEQ_NO_EXIST}, {"USEDSEQ", err::SEQ_DEPEND}};
  for (const Case& c : refused) EXPECT_EQ(cells::raised([&] { drop_sequence(1, c.name.c_str(), 0); }), c.err) << c.name;

  drop_sequence(1, "PLAIN", 0);
  cata_drop_serial(1, serial);
  // Dropping by id goes through although the drop by name was refused for the recorded dependency.
  drop_obj(1, 8032);
  for (int32_t id : {8031, serial, 8032}) {
    EXPECT_EQ(stored_curr(id), -12345) << id;
    EXPECT_EQ(get_obj_info(1, id).obj_type, 0) << id;
    EXPECT_EQ(cache_get_obj(1, id), nullptr) << id;
  }
}

}  // namespace

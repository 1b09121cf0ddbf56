// Lock mode tables and lock-id layout.
#include <gtest/gtest.h>

#include "storage/lock_mode.h"

namespace {

// Symmetry alone would also pass on a table that grants everything, so fixed pairs pin both
// answers.
TEST(LockModeTables, CompatibilityIsSymmetricAndMatchesTheRules) {
  for (LockT a = 1; a <= 5; ++a)
    for (LockT b = 1; b <= 5; ++b)
      EXPECT_EQ(lock_compatible(a, b), lock_compatible(b, a)) << lockt_name(a) << " vs " << lockt_name(b);
  EXPECT_TRUE(lock_compatible(LOCK_IS, LOCK_SIX));
  EXPECT_FALSE(lock_compatible(LOCK_IX, LOCK_SIX));
  EXPECT_TRUE(lock_compatible(LOCK_IX, LOCK_IX));
  EXPECT_FALSE(lock_compatible(LOCK_S, LOCK_IX));
  for (LockT m = 1; m <= 5; ++m) EXPECT_FALSE(lock_compatible(LOCK_X, m)) << lockt_name(m);
}

TEST(LockModeTables, MergeIsTheLeastModeCoveringBoth) {
  for (LockT a = 1; a <= 5; ++a)
    for (LockT b = 1; b <= 5; ++b) {
      LockT m = lock_merge(a, b);
      EXPECT_TRUE(lock_covers(m, a) && lock_covers(m, b))
          << "merge(" << lockt_name(a) << "," << lockt_name(b) << ")=" << lockt_name(m);
      // Covering both is not enough, since X does that for any pair. Each c that covers both must
      // also cover m: for IX and S, X qualifies and has to cover SIX.
      for (LockT c = 1; c <= 5; ++c) {
        if (lock_covers(c, a) && lock_covers(c, b)) {
          EXPECT_TRUE(lock_covers(c, m)) << lockt_name(c);
        }
      }
    }
  // Neither IX nor S covers the other, so the result is a third mode in either order.
  EXPECT_EQ(lock_merge(LOCK_IX, LOCK_S), LOCK_SIX);
  EXPECT_EQ(lock_merge(LOCK_S, LOCK_IX), LOCK_SIX);
  for (LockT m = 1; m <= 5; ++m) {
    EXPECT_EQ(lock_merge(LOCK_IS, m), m);
    EXPECT_EQ(lock_merge(LOCK_X, m), LOCK_X);
  }
}

TEST(LockModeTables, NothingHeldCoversOnlyNothing) {
  EXPECT_TRUE(lock_covers(LOCK_NONE, LOCK_NONE));
  for (LockT m = 1; m <= 5; ++m) {
    // The held mode comes first and the wanted one second; swapped, the answer is true.
    EXPECT_FALSE(lock_covers(LOCK_NONE, m));
    EXPECT_TRUE(lock_covers(m, LOCK_NONE));
    EXPECT_TRUE(lock_covers(m, m));
  }
  EXPECT_STREQ(lockt_name(LOCK_SIX), "SIX");
}

TEST(LockIds, KindInTheTopFourBits) {
  struct Case {
    uint64_t id, expected;
  } cases[] = {
      {trans_row_lock_id(0x12345678ABull), 0x80000000005678ABull},
      {obj_lock_id(LK_CATA_OBJ, 7, 42), 0x200000070000002Aull},
      {obj_lock_id(LK_TAB_ACCESS, 3, 9), 0xC000000300000009ull},
      {singleton_lock_id(LKS_NAMESPACE, 5), 0x1200000000000005ull},
      {make_lock_id(LK_GSTORE, 99), 0x5000000000000063ull},
  };
  // Object ids put the second argument at bit 32 and the third below it, so kind 2 with 7 and 42
  // gives 0x20000007 followed by 0000002A.
  for (const Case& c : cases) EXPECT_EQ(c.id, c.expected) << std::hex << c.id;
  // Only the low 24 bits of the transaction id are kept, so ids 2^24 apart share one row-lock id.
  EXPECT_EQ(trans_row_lock_id(5), trans_row_lock_id(5 + 16777216ull));
  EXPECT_EQ(lock_kind(obj_lock_id(LK_LOAD, 1, 1)), 10u);
  EXPECT_EQ(lock_key(trans_row_lock_id(5) | LOCK_GLOBAL_BIT), LOCK_GLOBAL_BIT | 5);
}

TEST(LockIds, NameHashIsCaseBlindAndKeepsTheSign) {
  struct Case {
    const char* name;
    uint32_t key;
  } cases[] = {{"", 0}, {"A", 65}, {"abc", 86752}, {"SCOTT", 190396}, {"heapfile1", 716876},
               // negative hashes give keys above 0x7FFFFFFF
               {"vocab_english", 4294073782u}, {"ABCDEFGHIJ", 4294143009u}};
  // A hash of -893514 becomes 4294967296 - 893514 = 4294073782 as an unsigned key, the
  // vocab_english case.
  for (const Case& c : cases) EXPECT_EQ(lock_name_hash(c.name), c.key) << c.name;
  EXPECT_EQ(lock_name_hash("Scott"), lock_name_hash("SCOTT"));
  EXPECT_EQ(named_lock_id("scott"), 0x9000000000000000ull | 190396);
}

}  // namespace

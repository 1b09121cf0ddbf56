// The catalog cache: key shapes and where they land, the case rule, twin
// keys, the add rules, listener registration, the fallback to the objects
// being opened, and 8 threads sharing stripes with writers waiting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cata_cache.h"
#include "server/clock.h"
#include "server/list.h"
#include "server/log.h"
#include "server/mem.h"
#include "storage/heap_table.h"
#include "tests/catalog/cata_fixture.h"
#include "tests/support/test_dir.h"
#include "types/ttype.h"

namespace {

using cattest::CatalogTest;

// Globals because the hooks are plain functions that cannot carry a pointer to the fixture. Each
// entry is a (database, object) pair in call order.
std::vector<std::pair<int32_t, int32_t>> regs, unregs;
void count_reg(int32_t db, int32_t id) { regs.emplace_back(db, id); }
void count_unreg(int32_t db, int32_t id) { unregs.emplace_back(db, id); }

// Swaps the listener hooks for the two recorders and puts the saved ones back at the end. The
// vectors are emptied in the constructor, so a test sees just its own registrations.
class CacheTest : public CatalogTest {
 protected:
  CacheTest() {
    saved_ = g_listener_hooks;
    g_listener_hooks = ListenerHooks{.reg = count_reg, .unreg = count_unreg};
    regs.clear();
    unregs.clear();
  }
  ~CacheTest() override { g_listener_hooks = saved_; }
  // Allocates the object and its name from cata_mem, as separate zeroed and copied blocks. The
  // cache stores the pointer itself, which is why the tests can compare addresses.
  QVDBObj* obj(int32_t db, int32_t schema, int32_t id, const char* name) {
    auto* o = static_cast<QVDBObj*>(mc_alloc0(cata_mem, sizeof(QVDBObj)));
    o->db_id = db;
    o->schema_id = schema;
    o->obj_id = id;
    o->name = mc_strdup(cata_mem, name);
    o->obj_type = 5;
    return o;
  }
  ListenerHooks saved_;
};

TEST_F(CacheTest, KeyShapesInBothCaseModes) {
  TType integer{};
  integer.name = "INTEGER";
  List* args = mc_lappend(curr_mem(), nullptr, &integer);
  struct Case {
    bool caps;
    std::string key, want;
  };
  // g_cata_caps is read while a key is built, so it is set before the builders run. Each key is
  // copied to a std::string because the CataKey ends with the call to add.
  auto cases = [&](bool caps) {
    g_cata_caps = caps;
    std::vector<Case> v;
    auto add = [&](auto fn, const char* want) {
      CataKey k;
      fn(k);
      v.push_back({caps, k.str(), want});
    };
    add([](CataKey& k) { key_db_name(k, "sysDb"); }, caps ? "T1|SYSDB||" : "T1|sysDb||");
    add([](CataKey& k) { key_db_id(k, 1); }, "T01|0|??|1");
    add([](CataKey& k) { key_schema_name(k, 2, "Sch"); }, caps ? "T2|2|SCH|" : "T2|2|Sch|");
    add([](CataKey& k) { key_schema_id(k, -3, 7); }, "T02|-3|??|7");
    // Raising case touches ASCII letters only: "tab_é" becomes "TAB_é", with the bytes of é
    // unchanged.
    add([](CataKey& k) { key_obj_name(k, "T3", 1, 2, "tab_é"); }, caps ? "T3|1|2|TAB_é" : "T3|1|2|tab_é");
    add([](CataKey& k) { key_obj_id(k, "T0C", 1, -42); }, "T0C|1|??|-42");
    // The argument list is part of a method key, with a comma after each type name, so overloads
    // get different keys. A null list gives empty brackets.
    add([](CataKey& k) { key_method(k, "now", nullptr); }, caps ? "T5|NOW()" : "T5|now()");
    add([&](CataKey& k) { key_method(k, "Abs", args); }, caps ? "T5|ABS(INTEGER,)" : "T5|Abs(INTEGER,)");
    add([](CataKey& k) { key_operator(k, nullptr, "-", "INTEGER"); }, "T6||-|INTEGER");
    add([](CataKey& k) { key_convert(k, "CHAR", "integer"); }, caps ? "T7|CHAR|INTEGER|" : "T7|CHAR|integer|");
    add([](CataKey& k) { key_aggr(k, "sum", "BIGINT"); }, caps ? "T8|SUM|BIGINT|" : "T8|sum|BIGINT|");
    add([](CataKey& k) { key_notify(k, nullptr, nullptr); }, "T9|0||");
    return v;
  };
  for (bool caps : {true, false})
    for (const Case& c : cases(caps)) EXPECT_EQ(c.key, c.want) << "caps " << c.caps;
}

// The hash values are signed, but the bucket is not: in the first row r is -783063, and adding 192
// * 4096 = 786432 gives bucket 3369. The stripe is the bucket modulo 64, 3369 - 52 * 64 = 41. The
// empty key is valid and lands in bucket 0.
TEST_F(CacheTest, HashBucketAndStripe) {
  struct Case {
    const char* key;
    int32_t h, r;
    uint32_t bucket, stripe;
  } cases[] = {
      {"T01|0|??|1", -1643912624, -783063, 3369, 41},
      {"", 0, 0, 0, 0},
      {"A", 65, 65, 65, 1},
  };
  for (const Case& c : cases) {
    CataSlot s = cata_key_slot(c.key);
    EXPECT_EQ(s.h, c.h) << c.key;
    EXPECT_EQ(s.r, c.r) << c.key;
    EXPECT_EQ(s.bucket, c.bucket) << c.key;
    EXPECT_EQ(s.stripe, c.stripe) << c.key;
  }
  // A long key builds in a heap block and still lands.
  std::string long_name(5000, 'x');
  CataKey k;
  // The prefix "T3|9|9|" has 7 characters, so the key is 5007 long. Adding, finding and removing
  // it shows that the whole length takes part.
  key_obj_name(k, "T3", 9, 9, long_name.c_str());
  EXPECT_EQ(k.size(), std::string("T3|9|9|").size() + 5000);
  int v = 0;
  cata_hash_add(k.str(), &v);
  EXPECT_EQ(cata_hash_get(k.str()), &v);
  EXPECT_EQ(cata_hash_remove(k.str()), &v);
}

// The core does not refuse a duplicate key: the newest entry hides the older one, and a remove
// uncovers it again. The add functions above the core must therefore check for an existing key
// themselves. A null key finds nothing.
TEST_F(CacheTest, CoreAddGetRemoveOrder) {
  int a = 0, b = 0;
  EXPECT_EQ(cata_hash_get(nullptr), nullptr);
  EXPECT_EQ(cata_hash_remove(nullptr), nullptr);
  cata_hash_add("TX|core", &a);
  cata_hash_add("TX|core", &b);
  EXPECT_EQ(cata_hash_get("TX|core"), &b);
  EXPECT_EQ(cata_hash_remove("TX|core"), &b);
  EXPECT_EQ(cata_hash_get("TX|core"), &a);
  EXPECT_EQ(cata_hash_remove("TX|core"), &a);
  EXPECT_EQ(cata_hash_remove("TX|core"), nullptr);
}

TEST_F(CacheTest, CaseRuleOnLookups) {
  QVDBObj* o = obj(101, 1, 500, "ORDERS");
  g_cata_caps = true;
  cache_add_obj(101, 1, "orders", o);
  EXPECT_EQ(cache_get_obj(101, 1, "Orders"), o);
  // The switch acts on the key being built, not on entries already stored. The object was stored
  // under "ORDERS", so with the switch off only that exact spelling finds it.
  g_cata_caps = false;
  EXPECT_EQ(cache_get_obj(101, 1, "Orders"), nullptr);
  EXPECT_EQ(cache_get_obj(101, 1, "ORDERS"), o);
  g_cata_caps = true;
  EXPECT_EQ(cache_remove_obj(101, 500), o);
  EXPECT_EQ(cache_get_obj(101, 1, "ORDERS"), nullptr) << "the twin name key goes too";
}

TEST_F(CacheTest, DatabasesAndSchemasOwnedByTheCache) {
  auto* db = static_cast<DBInfo*>(mc_alloc0(cata_mem, sizeof(DBInfo)));
  db->db_id = 102;
  strcpy(db->name, "SALES");
  cache_add_dbinfo("sales", db);
  DBInfo out{};
  ASSERT_TRUE(cache_get_dbinfo(102, out));
  EXPECT_STREQ(out.name, "SALES");
  // The getter fills a copy, so the flag set here does not show in out until the record is fetched
  // again.
  cache_set_db_reg_modify(102, true);
  EXPECT_TRUE(cache_get_db_reg_modify(102));
  ASSERT_TRUE(cache_get_dbinfo("Sales", out));
  EXPECT_EQ(out.reg_modify, 1);
  cache_del_dbinfo("SALES");
  EXPECT_FALSE(cache_get_dbinfo(102, out));
  // Two keys, by name and by id, lead to the one record, but it registers and unregisters once,
  // with object id 0 standing for the database itself.
  EXPECT_EQ(regs, (std::vector<std::pair<int32_t, int32_t>>{{102, 0}}));
  EXPECT_EQ(unregs, (std::vector<std::pair<int32_t, int32_t>>{{102, 0}}));

  regs.clear();
  // The initializer gives owner 7 before schema id 30, the order the getters below confirm. The
  // second record has the same name but another owner and id, so a wrongly accepted one would show
  // up under id 31.
  auto* s = static_cast<Schema*>(mc_alloc0(cata_mem, sizeof(Schema)));
  *s = Schema{102, 7, 30, "HR", 0};
  auto* dup = static_cast<Schema*>(mc_alloc0(cata_mem, sizeof(Schema)));
  *dup = Schema{102, 8, 31, "HR", 0};
  EXPECT_TRUE(cache_add_schema(102, "hr", s));
  EXPECT_FALSE(cache_add_schema(102, "HR", dup)) << "a cached name refuses the second record";
  EXPECT_EQ(regs.size(), 1u) << "and registers nothing";
  EXPECT_EQ(cache_get_schema_id(102, "Hr"), 30);
  EXPECT_EQ(cache_get_schema_owner(102, 30), 7);
  EXPECT_EQ(cache_get_schema_owner(102, 31), 0);
  char* name = cache_get_schema_name(102, 30);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "HR");
  EXPECT_NE(name, s->name) << "a copy";
  cache_del_schema(102, 30);
  EXPECT_EQ(cache_get_schema_id(102, "HR"), 0);
  EXPECT_EQ(cache_get_schema_name(102, 30), nullptr);
  // The refused record stays the caller's to free; the accepted one is left to the cache.
  mc_free(dup);
}

TEST_F(CacheTest, ObjectTwinKeysAndListenerRules) {
  QVDBObj* o = obj(103, 2, 600, "T1");
  // Name key present, id key missing: only the id key is stored, and the
  // listener is registered all the same.
  CataKey name_key;
  key_obj_name(name_key, "T3", 103, 2, "T1");
  cata_hash_add(name_key.str(), o);
  cache_add_obj(103, 2, "T1", o);
  EXPECT_EQ(cache_get_obj(103, 600), o);
  EXPECT_EQ(regs.size(), 1u);
  // A single remove must leave no name entry behind. Had cache_add_obj stored the name a second
  // time, the older entry would now be uncovered and the next check would find it.
  EXPECT_EQ(cache_remove_obj(103, 2, "T1"), o);
  EXPECT_EQ(cata_hash_get(name_key.str()), nullptr) << "the one name entry is gone";

  // Renaming: the old key is dropped, def_time renewed, the id key kept.
  cache_add_obj(103, 2, "T1", o);
  // Makes the clock word follow the system time again, so that the renewed def_time cannot be
  // mistaken for the 0 stored on the next line.
  set_sys_clock();
  o->def_time = 0;
  cache_adj_obj(103, 2, "NOPE", "T9");
  EXPECT_EQ(o->def_time, 0) << "an uncached old name changes nothing";
  cache_adj_obj(103, 2, "T1", "T2");
  EXPECT_NE(o->def_time, 0);
  EXPECT_EQ(cache_get_obj(103, 2, "T1"), nullptr);
  EXPECT_EQ(cache_get_obj(103, 2, "T2"), o);
  ObjInfo info{};
  ASSERT_TRUE(cache_get_obj_info(103, 600, info));
  EXPECT_STREQ(info.name, "T1") << "the object's own name is left alone";
  EXPECT_NE(info.name, o->name);
  EXPECT_EQ(info.obj_type, 5);
  CataKey new_key;
  key_obj_name(new_key, "T3", 103, 2, "T2");
  // The rename changed the key but not the object's own name, which still says T1. The T2 entry is
  // therefore taken out by its own key before the object is removed by id.
  EXPECT_EQ(cata_hash_remove(new_key.str()), o);
  EXPECT_EQ(cache_remove_obj(103, 600), o);

  // Temporary tables register only when their id key was new.
  regs.clear();
  QVDBObj* tt = obj(103, 2, 601, "TMP");
  // The second call finds the id key present and registers nothing. The checks after it show that
  // one remove is enough, so no duplicate entry was stacked either.
  cache_add_temp_tab(103, 2, "TMP", tt);
  cache_add_temp_tab(103, 2, "TMP", tt);
  EXPECT_EQ(regs.size(), 1u);
  EXPECT_EQ(cache_remove_temp_tab(103, 601), tt);
  EXPECT_EQ(cache_get_temp_tab(103, 601), nullptr);
}

TEST_F(CacheTest, OpeningTableReplacedWithOneTraceLine) {
  qvtest::TempDir dir;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The trace file has a path relative to the working directory, so the test moves into its own
  // directory and starts the error manager again there. Both steps are repeated at the end to go
  // back.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  init_err_mgr();
  QVDBObj* a = obj(104, 1, 700, "LOADING");
  QVDBObj* b = obj(104, 1, 700, "LOADING");
  cache_add_opening_tab(104, 1, "LOADING", a);
  // Unlike the core add, which keeps both entries, this one takes the first object out and writes
  // a trace line with its database, id and name.
  cache_add_opening_tab(104, 1, "LOADING", b);
  EXPECT_EQ(cache_get_opening_tab(104, 700), b);
  EXPECT_EQ(cache_remove_opening_tab(104, 700), b);
  EXPECT_EQ(cache_remove_opening_tab(104, 700), nullptr) << "the first entry was replaced, not kept";
  std::string trace = qvtest::read_file(dir / "QVLOG/TRACE.LOG");
  EXPECT_NE(trace.find("CATA_CACHE"), std::string::npos) << trace;
  EXPECT_NE(trace.find("remove last cached table(104,700,LOADING)"), std::string::npos) << trace;
  // The first and last match being at the same place means that the text occurs exactly once.
  EXPECT_EQ(trace.find("CATA_CACHE"), trace.rfind("CATA_CACHE")) << "one line";
  ASSERT_EQ(chdir(cwd), 0);
  init_err_mgr();
}

// The object is never added to the cache; it is only on the open_objs list of this thread. Lookups
// by name, by id and for a copied ObjInfo must all reach it there.
TEST_F(CacheTest, FallbackToTheCallingThreadsObjectsBeingOpened) {
  QVDBObj* o = obj(105, 3, 800, "PKG");
  scope_.thd().open_objs = mc_lappend(curr_mem(), nullptr, o);
  EXPECT_EQ(cache_get_obj(105, 3, "pkg"), o);
  EXPECT_EQ(cache_get_obj(105, 800), o);
  ObjInfo info{};
  EXPECT_TRUE(cache_get_obj_info(105, 3, "PKG", info));
  EXPECT_EQ(info.obj_id, 800);
  EXPECT_EQ(cache_get_opening_tab(105, 800), nullptr) << "tables being loaded do not fall back";
  // Starts as a non-null value, so a null afterwards proves that the other thread ran its lookup
  // and found nothing. The join comes before the read.
  void* seen = reinterpret_cast<void*>(1);
  std::thread([&] {
    qvtest::ThdScope other;
    seen = cache_get_obj(105, 3, "PKG");
  }).join();
  EXPECT_EQ(seen, nullptr) << "another thread does not see it";
  // The list belongs to the thread's state, which the fixture still holds, so the test's object is
  // taken off it before the end.
  scope_.thd().open_objs = nullptr;
}

TEST_F(CacheTest, SynonymsRegistryEntriesAndNotifyItems) {
  auto* syn = static_cast<SynonymRec*>(mc_alloc0(cata_mem, sizeof(SynonymRec)));
  syn->head.db_id = 106;
  syn->head.schema_id = 4;
  syn->head.obj_id = 900;
  syn->head.name = mc_strdup(cata_mem, "S");
  syn->target_schema = 5;
  syn->target_name = mc_strdup(cata_mem, "TARGET");
  cache_add_synonym(106, 4, "S", syn);
  int32_t target_schema = -1;
  // A hit returns the target's name and fills in its schema. The miss further down leaves the
  // caller's variable alone, which is why it is set to -1 again first.
  char* target = cache_get_synonym(106, 4, "s", target_schema);
  ASSERT_NE(target, nullptr);
  EXPECT_STREQ(target, "TARGET");
  EXPECT_EQ(target_schema, 5);
  EXPECT_EQ(cache_remove_synonym(106, 900), syn);
  target_schema = -1;
  EXPECT_EQ(cache_get_synonym(106, 4, "S", target_schema), nullptr);
  EXPECT_EQ(target_schema, -1);

  int m1 = 0, m2 = 0;
  TType integer{};
  integer.name = "INTEGER";
  List* one = mc_lappend(curr_mem(), nullptr, &integer);
  // One name with two argument lists makes two entries, "F()" and "F(INTEGER,)", and each is found
  // and deleted by its own list.
  cache_add_method("F", nullptr, &m1);
  cache_add_method("F", one, &m2);
  EXPECT_EQ(cache_get_method("f", nullptr), &m1);
  EXPECT_EQ(cache_get_method("f", one), &m2);
  cache_del_method("F", nullptr);
  cache_del_method("F", one);

  EXPECT_TRUE(add_notify_item("N", nullptr, nullptr));
  // Refused because the name and id are taken, even though the first item has no payload.
  // find_notify_item gives null for such an item as it does for a missing one; only the result of
  // remove_notify_item tells them apart.
  EXPECT_FALSE(add_notify_item("N", nullptr, "x"));
  EXPECT_EQ(find_notify_item("N", nullptr), nullptr);
  EXPECT_TRUE(remove_notify_item("N", nullptr)) << "an item without payload is removed";
  EXPECT_FALSE(remove_notify_item("N", nullptr));
  EXPECT_TRUE(add_notify_item("N", "I", "payload"));
  EXPECT_STREQ(find_notify_item("n", "i"), "payload");
  EXPECT_TRUE(remove_notify_item("N", "I"));

  EXPECT_FALSE(cache_check_depend(106, 900)) << "no dependency rows are read yet";
}

// 8 threads add, look up and remove keys of their own on shared stripes
// while one writer keeps adding and removing a key of every stripe: every
// thread sees its own entries, and nothing is lost or left behind.
TEST_F(CacheTest, EightThreadsShareStripesWithWritersWaiting) {
  constexpr int kThreads = 8;
  constexpr int kKeys = 400;
  std::atomic<bool> stop{false};
  std::atomic<int> faults{0};
  std::thread writer([&] {
    qvtest::ThdScope s;
    int v = 0;
    while (!stop.load()) {
      for (int i = 0; i < 64; ++i) {
        std::string k = "TW|" + std::to_string(i);
        cata_hash_add(k.c_str(), &v);
        // The writer alone uses the TW keys, so the entry it has just added must be the one it
        // gets back, however often the workers lock the same stripes.
        if (cata_hash_remove(k.c_str()) != &v) faults++;
      }
    }
  });
  std::vector<std::thread> threads;
  // Only the addresses matter: slot t * 400 + i belongs to one thread and key, such as 805 for
  // thread 2 and key 5. The vector is full size before the threads start and does not grow, so the
  // pointers stay valid.
  std::vector<int> values(kThreads * kKeys);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      qvtest::ThdScope s;
      // Later rounds add the same keys again after their deletion, so an entry left behind or lost
      // in one round disturbs the next.
      for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < kKeys; ++i) {
          int* v = &values[static_cast<size_t>(t * kKeys + i)];
          cache_add_operator("T", std::to_string(t).c_str(), std::to_string(i).c_str(), v);
        }
        for (int i = 0; i < kKeys; ++i)
          if (cache_get_operator("T", std::to_string(t).c_str(), std::to_string(i).c_str()) !=
              &values[static_cast<size_t>(t * kKeys + i)])
            faults++;
        for (int i = 0; i < kKeys; ++i) cache_del_operator("T", std::to_string(t).c_str(), std::to_string(i).c_str());
        // Samples the deleted keys, 0, 37 and so on up to 370, 11 per round, to see that they are
        // gone.
        for (int i = 0; i < kKeys; i += 37)
          if (cache_get_operator("T", std::to_string(t).c_str(), std::to_string(i).c_str())) faults++;
      }
    });
  }
  // The workers are joined before the writer is told to stop, so they have a competing writer
  // until their last round ends. Threads count faults in an atomic, and the main thread checks the
  // total once all have finished.
  for (auto& th : threads) th.join();
  stop = true;
  writer.join();
  EXPECT_EQ(faults.load(), 0);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(cata_hash_get(("TW|" + std::to_string(i)).c_str()), nullptr);
}

}  // namespace

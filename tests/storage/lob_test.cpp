// Large objects on a single node: sizes across the control record's pages,
// the index levels and several tablets; the page bitmap of a tablet; versions
// seen by concurrent transactions and the waits of openers for change;
// writes, truncation and their bounds; replay and rollback of the tablets'
// records and items; the LOB value of a cell loaded from a stored object.
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cluster/local_cluster.h"
#include "server/err_no.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/gstore_master.h"
#include "storage/heap_block.h"
#include "storage/lob.h"
#include "storage/lob_tablet.h"
#include "storage/row_image.h"
#include "storage/row_version.h"
#include "storage/space.h"
#include "storage/store.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/session.h"
#include "trans/command.h"
#include "trans/redo_item.h"
#include "trans/redo_log.h"
#include "trans/redo_types.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/lob.h"
#include "types/qvvar.h"

namespace {

using qvtest::Session;
using Bytes = std::vector<uint8_t>;

std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + (i * 7 + seed * 13 + i / 251) % 26);
  return s;
}

int type_of(const Bytes& r) { return r[0] | r[1] << 8; }

class LobTest : public GstoreDbTest {
 protected:
  LobTest() : GstoreDbTest(16) {}  // 60 pages per tablet
  void set_up_managers() override {
    GstoreDbTest::set_up_managers();
    init_lob_undo();
  }
  void SetUp() override {
    HeapDbTest::SetUp();
    if (HasFatalFailure()) return;
    head_ = create_gstore(31, 1, STO_TYPE_LOB);
    checkpoint();
  }
  void TearDown() override {
    clear_gstore_mgr();
    HeapDbTest::TearDown();
  }

  // The local store of a global store's major copy.
  static Store* major(uint32_t g) {
    uint16_t node;
    uint32_t no, split;
    get_major_info(g, node, no, split);
    return get_store(no);
  }
  static uint32_t free_pages(Store* s) {
    Buffer* b = latch_store_blk(s, 0, LOCK_S);
    uint32_t n = blk_get<uint32_t>(b->block, LOB_BMP_FREE);
    unlock_buff(b, REUSE_LATER);
    return n;
  }
  static std::string read_all(int64_t id) {
    LobCtl ctl{};
    open_lob(ctl, id, false);
    std::string out(ctl.length, '\0');
    EXPECT_EQ(read_lob(ctl, 0, out.data(), static_cast<int>(out.size())), static_cast<int>(ctl.length));
    return out;
  }
  // The current transaction holds the LOB for change and rewrites it whole.
  static void rewrite_lob(int64_t id, const std::string& v) {
    LobCtl w{};
    open_lob(w, id, true);
    write_lob(w, 0, v.data(), static_cast<int>(v.size()), 0);
    trunc_lob(w, static_cast<uint32_t>(v.size()), 0);
  }
  static void rewrite_whole(Session& writer, int64_t id, const std::string& v) {
    writer.run([&] { rewrite_lob(id, v); });
  }
  // A whole load of a stored LOB through its row handle of length len.
  static std::string load_whole(int64_t id, uint32_t len) {
    Blob h{LOB_STORED, len, {0}};
    h.u.lob_id = id;
    QVVar cell{};
    load_lob_data(&h, &cell);
    std::string out(static_cast<const char*>(var_bytes(&cell)), var_len(&cell));
    var_release(&cell);
    return out;
  }
  static uint32_t stored_length(int64_t id) {
    LobCtl ctl{};
    open_lob(ctl, id, false);
    return ctl.length;
  }
  int64_t make(const std::string& v, LobCtl* out = nullptr) {
    LobCtl ctl{};
    create_lob(ctl, head_, v.data(), static_cast<uint32_t>(v.size()), 0);
    if (out) *out = ctl;
    return lob_id(ctl);
  }

  uint32_t head_ = 0;
};

TEST_F(LobTest, PagesIndexLevelsAndTabletsFollowTheLength) {
  ASSERT_EQ(g_blk_size, 8192);
  const int C = lob_page_data(), F = lob_idx_fanout();
  ASSERT_EQ(lob_page_size(), 2045);
  ASSERT_EQ(C, 2029);
  ASSERT_EQ(F, 253);
  struct Case {
    const char* what;
    uint32_t len;
    int pages;
    bool idx1, idx2;
  } cases[] = {
      {"empty", 0, 1, false, false},
      {"fills the first page", 1909, 1, false, false},
      {"one byte more", 1910, 2, false, false},
      {"eight pages", 8u * C - 120, 8, false, false},
      {"ninth page: single-level index", 8u * C - 119, 9, true, false},
      {"last single-level page", (8u + F) * C - 120, 8 + F, true, false},
      {"page F + 9: two-level index", (8u + F) * C - 119, F + 9, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string v = pattern(c.len, c.pages);
    LobCtl ctl{};
    int64_t id = make(v, &ctl);
    EXPECT_EQ(ctl.pages, c.pages);
    EXPECT_EQ(ctl.idx1 != 0, c.idx1);
    EXPECT_EQ(ctl.idx2 != 0, c.idx2);
    EXPECT_EQ(read_all(id), v);
    // The stored record agrees with the creator's.
    LobCtl seen{};
    open_lob(seen, id, false);
    EXPECT_EQ(memcmp(&seen.pages, &ctl.pages, sizeof ctl - offsetof(LobCtl, pages)), 0);
    std::vector<uint64_t> poss(ctl.pages);
    get_lob_poss(ctl, 0, poss.data(), ctl.pages);
    std::set<uint64_t> distinct(poss.begin(), poss.end());
    EXPECT_EQ(distinct.size(), poss.size()) << "a page used twice";
    EXPECT_EQ(distinct.count(0), 0u);
    if (c.pages > 60) {
      std::set<uint32_t> tablets;
      for (uint64_t p : poss) tablets.insert(lob_pos_gsto(p));
      EXPECT_GE(tablets.size(), 2u) << "pages of several tablets";
    }
    // A read across pages from an inner offset.
    if (c.len > 3000) {
      std::string part(2500, '\0');
      EXPECT_EQ(read_lob(id, 1500, part.data(), 2500), 2500);
      EXPECT_EQ(part, v.substr(1500, 2500));
    }
  }
  // Every tablet of the list is the list's: the tail is where the pages went.
  EXPECT_NE(get_tail_gstore(head_, nullptr), head_);
}

TEST_F(LobTest, CellsLoadStoredObjects) {
  struct Case {
    uint32_t len;
  } cases[] = {{0}, {1909}, {5000}};
  for (const Case& c : cases) {
    std::string v = pattern(c.len, 3);
    Blob h{LOB_STORED, c.len, {0}};
    h.u.lob_id = make(v);
    QVVar cell{};
    EXPECT_EQ(load_lob_data(&h, &cell), c.len);
    EXPECT_EQ(var_present(&cell), c.len > 0);
    if (c.len) {
      EXPECT_EQ(std::string(static_cast<const char*>(var_bytes(&cell)), var_len(&cell)), v);
    }
    var_release(&cell);

    Blob* owned = static_cast<Blob*>(mc_alloc0(curr_mem(), sizeof(Blob)));
    *owned = h;
    QVVar obj{};
    obj.len = VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT | 16;
    obj.data.ptr = owned;
    obj.cap = CAP_OWNED;
    char* p = LobDPtr(&obj);
    if (!c.len) {
      EXPECT_EQ(p, nullptr) << "an empty stored object has no bytes";
    } else {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(std::string(p, c.len), v);
      EXPECT_EQ(lob_kind(lob_of(&obj)), LOB_OWNED);
      EXPECT_EQ(LobDPtr(&obj), p) << "loaded once";
    }
    var_release(&obj);
  }
}

TEST_F(LobTest, BitmapHandsOutLowestFreeBitsAndCountsFreesOnce) {
  Store* s = create_store(40, STO_TYPE_LOB, STO_MAJOR, 0, 0, data_->space_id);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(free_pages(s), 60u);
  std::vector<uint64_t> all(61);
  int got = 0;
  ASSERT_EQ(loblet_alloc_blks(s, all.data(), 61, got), 0);
  EXPECT_EQ(got, 60);
  EXPECT_EQ(free_pages(s), 0u);
  {
    Buffer* b = latch_store_blk(s, 0, LOCK_S);
    for (int j = 0; j < 8; j++) EXPECT_EQ(blk_bytes(b->block)[LOB_BMP_BITS + j], 0xFF) << "byte " << j;
    unlock_buff(b, REUSE_LATER);
  }
  ASSERT_EQ(loblet_alloc_blks(s, all.data(), 1, got), 0);
  EXPECT_EQ(got, 0) << "a full tablet gives nothing";

  // Byte 1 (blocks 3 and 4) keeps bits 0 and 2.
  std::vector<uint64_t> give = {lob_pos(40, 3, 1), lob_pos(40, 3, 3), lob_pos(40, 4, 0), lob_pos(40, 4, 1),
                                lob_pos(40, 4, 2), lob_pos(40, 4, 3)};
  ASSERT_EQ(loblet_free_blks(s, give.data(), static_cast<int>(give.size())), 0);
  EXPECT_EQ(free_pages(s), 6u);
  ASSERT_EQ(loblet_free_blks(s, give.data(), 1), 0);
  EXPECT_EQ(free_pages(s), 6u) << "a page freed twice counts once";
  uint64_t mark = xlog_put_pos.load();
  uint64_t three[3];
  ASSERT_EQ(loblet_alloc_blks(s, three, 3, got), 0);
  ASSERT_EQ(got, 3);
  EXPECT_EQ(three[0], lob_pos(40, 3, 1));
  EXPECT_EQ(three[1], lob_pos(40, 3, 3));
  EXPECT_EQ(three[2], lob_pos(40, 4, 0));

  // Replaying the allocation's record 36 twice leaves it as after once.
  Bytes after = block(s, 0);
  std::vector<Bytes> recs = records_since(mark);
  ASSERT_EQ(recs.size(), 1u);
  ASSERT_EQ(type_of(recs[0]), XT_ALLOC_LOB);
  Bytes before = after;
  before[LOB_BMP_BITS + 1] = 0x05;
  uint32_t six = 6;
  memcpy(before.data() + LOB_BMP_FREE, &six, 4);
  memset(before.data(), 0, 8);
  put_block(s, 0, before);
  for (int i = 0; i < 2; i++) EXPECT_EQ(redo_alloc_lob(reinterpret_cast<XItem*>(recs[0].data())), 1);
  EXPECT_EQ(block(s, 0), after);
}

TEST_F(LobTest, WritesAppendTruncationSavesAndBoundsAreChecked) {
  std::string v = pattern(1000, 1);
  LobCtl ctl{};
  int64_t id = make(v, &ctl);
  LobCtl w{};
  open_lob(w, id, true);
  // Past the length: appended at the end, into new pages.
  std::string tail = pattern(5000, 2);
  EXPECT_EQ(write_lob(w, 0xFFFFFFFFu, tail.data(), static_cast<int>(tail.size()), 0), 5000);
  EXPECT_EQ(w.length, 6000u);
  EXPECT_EQ(w.pages, 4) << "6120 bytes with the record";
  EXPECT_EQ(stored_length(id), 1000u) << "the stored length waits for the truncation's save";
  trunc_lob(w, 6000, 0);
  EXPECT_EQ(read_all(id), v + tail);
  // Inside: overwritten in place.
  EXPECT_EQ(write_lob(w, 10, "XYZ", 3, 0), 3);
  std::string want = v + tail;
  want.replace(10, 3, "XYZ");
  EXPECT_EQ(read_all(id), want);

  char buf[16];
  EXPECT_EQ(read_lob(w, 6000, buf, 16), 0) << "at the length";
  EXPECT_EQ(read_lob(w, 7000, buf, 16), 0) << "past the length";
  EXPECT_EQ(read_lob(w, 5990, buf, 16), 10) << "clipped";

  struct Bad {
    const char* what;
    uint32_t len;
    int err;
  } bad[] = {{"above the pages", 4u * 2029 - 119, err::INVALID_LOB}};
  for (const Bad& b : bad) EXPECT_EQ(raised([&] { trunc_lob(w, b.len, 0); }), b.err) << b.what;
  trunc_lob(w, 4u * 2029 - 120, 0);
  trunc_lob(w, 5, 0);
  EXPECT_EQ(w.pages, 4) << "shrinking keeps the pages";
  EXPECT_EQ(read_all(id), want.substr(0, 5));

  // A write whose end passes the 32-bit length is refused before any page moves.
  LobCtl huge = w;
  huge.length = 0xFFFFFF00u;
  uint32_t free_before = free_pages(major(get_tail_gstore(head_, nullptr)));
  EXPECT_EQ(raised([&] { write_lob(huge, 0xFFFFFFFFu, tail.data(), 1000, 0); }), err::LOB_WRITE);
  EXPECT_EQ(free_pages(major(get_tail_gstore(head_, nullptr))), free_before);

  // Deleting frees data and index pages alike.
  std::string big = pattern(30 * 2029, 4);
  LobCtl d{};
  make(big, &d);
  ASSERT_EQ(d.pages, 31);
  ASSERT_NE(d.idx1, 0u);
  auto all_free = [&] {
    uint32_t n = 0;
    for (uint32_t g = head_; g; g = get_next_gstore(g, nullptr)) n += free_pages(major(g));
    return n;
  };
  uint32_t before = all_free();
  delete_lob(d);
  EXPECT_EQ(all_free(), before + 32u) << "31 data pages and the index page";
}

TEST_F(LobTest, ReadersSeeTheVersionOfTheirSnapshot) {
  end_own_trans();
  Session writer, snap(ISO_REPEATABLE_READ), committed;
  std::string v = pattern(6000, 5);
  int64_t id = 0;
  writer.begin();
  writer.run([&] { id = make(v); });
  writer.commit();

  snap.begin();
  writer.begin();
  // One write starting past the reader's offset, one before it.
  writer.run([&] {
    LobCtl w{};
    open_lob(w, id, true);
    write_lob(w, 4000, "NEWBYTES", 8, 0);
    write_lob(w, 100, "early", 5, 0);
    trunc_lob(w, 3000, 0);
  });
  committed.begin();
  auto seen = [&](Session& s, uint32_t off, int n) {
    std::string out;
    s.run([&] {
      LobCtl c{};
      open_lob(c, id, false);
      out.assign(static_cast<size_t>(n), '\0');
      out.resize(static_cast<size_t>(read_lob(c, off, out.data(), n)));
    });
    return out;
  };
  std::string changed = v.substr(0, 3000);
  changed.replace(100, 5, "early");
  EXPECT_EQ(seen(writer, 0, 6000), changed) << "the writer sees its length and bytes";
  EXPECT_EQ(seen(committed, 0, 6000), v) << "another transaction sees the previous length";
  EXPECT_EQ(seen(snap, 3990, 20), v.substr(3990, 20));
  writer.commit();
  EXPECT_EQ(seen(snap, 0, 6000), v) << "committed after the snapshot";
  EXPECT_EQ(seen(committed, 0, 6000), changed) << "read committed sees the commit";
}

// A read committed reader whose LOB gets a new committed version between
// its open and its pages (a writer holding it at the open commits, or one
// opens it afterwards and commits) reads one whole version, never the old
// length over new bytes or new bytes over an old tail.
TEST_F(LobTest, ReadCommittedReaderGetsOneWholeVersion) {
  end_own_trans();
  std::string old_v(9000, 'f'), new_v(6500, 'g');
  struct Case {
    const char* name;
    bool held_at_open;
  };
  for (const Case& c : {Case{"holder commits after the open", true}, Case{"new holder after the open", false}}) {
    SCOPED_TRACE(c.name);
    Session writer, reader;
    int64_t id = 0;
    writer.begin();
    writer.run([&] { id = make(old_v); });
    writer.commit();
    auto rewrite = [&] { rewrite_whole(writer, id, new_v); };
    writer.begin();
    if (c.held_at_open) rewrite();
    reader.begin();
    LobCtl rc{};
    reader.run([&] { open_lob(rc, id, false); });
    EXPECT_EQ(rc.length, old_v.size());
    if (!c.held_at_open) rewrite();
    writer.commit();
    std::string got;
    reader.run([&] {
      got.assign(old_v.size(), '\0');
      got.resize(static_cast<size_t>(read_lob(rc, 0, got.data(), static_cast<int>(got.size()))));
    });
    reader.commit();
    EXPECT_TRUE(got == old_v || got == new_v) << got.size() << " bytes from '" << got.front() << "' to '"
                                              << got.back() << "'";
  }
}

// A value read in pieces keeps the version its first piece was read on when
// a writer commits between the pieces: the later pieces are read back
// through undo.
TEST_F(LobTest, LaterPiecesKeepTheVersionOfTheFirst) {
  end_own_trans();
  std::string old_v(9000, 'f'), new_v(12000, 'g');
  for (bool held_at_open : {true, false}) {
    SCOPED_TRACE(held_at_open ? "holder commits between the pieces" : "new holder between the pieces");
    Session writer, reader;
    int64_t id = 0;
    writer.begin();
    writer.run([&] { id = make(old_v); });
    writer.commit();
    auto rewrite = [&] { rewrite_whole(writer, id, new_v); };
    writer.begin();
    if (held_at_open) rewrite();
    reader.begin();
    LobCtl rc{};
    std::string got;
    auto piece = [&](uint32_t from, int n) {
      reader.run([&] {
        std::string out(static_cast<size_t>(n), '\0');
        out.resize(static_cast<size_t>(read_lob(rc, from, out.data(), n)));
        got += out;
      });
    };
    reader.run([&] { open_lob(rc, id, false); });
    piece(0, 4000);
    if (!held_at_open) rewrite();
    writer.commit();
    piece(4000, 20000);
    reader.commit();
    EXPECT_TRUE(got == old_v) << got.size() << " bytes, the last '" << got.substr(got.size() - 1) << "'";
  }
}

// A whole load whose read a writer's commit overtakes (between the pages
// and the check) comes back with the committed version at its own length,
// shorter or longer than the one opened.
TEST_F(LobTest, LoadOvertakenByACommitGivesTheNewVersionWhole) {
  end_own_trans();
  static std::function<void()> on_pause;
  g_lob_read_paused = [] {
    if (on_pause) std::exchange(on_pause, nullptr)();
  };
  std::string old_v(9000, 'f');
  for (const std::string& new_v : {std::string(6500, 'g'), std::string(12000, 'h')}) {
    SCOPED_TRACE(new_v.size());
    Session writer, reader;
    int64_t id = 0;
    writer.begin();
    writer.run([&] { id = make(old_v); });
    writer.commit();
    writer.begin();
    rewrite_whole(writer, id, new_v);
    on_pause = [&] { writer.commit(); };
    reader.begin();
    std::string loaded, pointed;
    reader.run([&] { loaded = load_whole(id, static_cast<uint32_t>(old_v.size())); });
    EXPECT_EQ(on_pause, nullptr) << "the window was opened";
    EXPECT_TRUE(loaded == new_v) << loaded.size() << " bytes";
    reader.commit();
  }
  g_lob_read_paused = nullptr;
}

// A read committed reader that took a LOB's handle from a row reads the LOB
// as that row version had it: a later writer of row and LOB that commits
// before the read, during it or between two pieces of it is read back
// through undo; one that changed the row alone leaves the LOB as it stands.
// A transaction that did not read the row reads the LOB as it stands.
TEST_F(LobTest, ReaderOfARowGetsTheLobOfThatRowVersion) {
  end_own_trans();
  static std::function<void()> on_pause;
  g_lob_read_paused = [] {
    if (on_pause) std::exchange(on_pause, nullptr)();
  };
  uint32_t heap = create_gstore(31, 1, 0);  // a row store of the LOB store's table
  Store* rows = major(heap);
  std::string v1(9000, 'a'), v2(7000, 'b'), v3(12000, 'c');
  enum When { BEFORE_READ, DURING_READ, BETWEEN_PIECES };
  // A new value of the row's own length is saved in part, a longer one
  // replaces the row: the undo chain holds either kind of item.
  struct Case {
    const char* name;
    When when;
    bool lob_too;
    const char* row_value;
    bool next_trans = false;  // the reader reads in its next transaction
  };
  for (const Case& c : {Case{"row and LOB committed before the read", BEFORE_READ, true, "3"},
                        Case{"row and LOB committed during the read", DURING_READ, true, "third, longer"},
                        Case{"row and LOB committed between two pieces", BETWEEN_PIECES, true, "3"},
                        Case{"row alone committed before the read", BEFORE_READ, false, "third, longer"},
                        Case{"row and LOB committed, read in the next transaction", BEFORE_READ, true, "3", true}}) {
    SCOPED_TRACE(c.name);
    Session writer, reader;
    int64_t id = 0;
    ROWID rid{};
    writer.begin();
    writer.run([&] {
      id = make(v1);
      Blob h{LOB_STORED, static_cast<uint32_t>(v1.size()), {0}};
      h.u.lob_id = id;
      std::string handle(reinterpret_cast<const char*>(&h), sizeof h);
      Row* r = make_heap_row(curr_mem(), cells::record_of({cells::text_cell("1"), cells::bytes_cell(handle)}));
      ASSERT_EQ(insert_heap_row(rows, r, 0, rid, 0), 0);
    });
    writer.commit();
    auto blk = static_cast<BlkNo>(rid.pos >> 16);
    auto slot = static_cast<SlotNo>(rid.pos);
    auto change = [&](const char* n, const std::string* v) {
      writer.begin();
      writer.run([&] {
        if (v) rewrite_lob(id, *v);
        ASSERT_EQ(update_heap_row(rows, blk, slot, cells::record_of({cells::text_cell(n, true)}), 0), 0);
      });
    };
    change("2", &v2);
    writer.commit();
    reader.begin();
    reader.run([&] {
      QVVar image{};
      copy_vi_row(rows, blk, slot, &image);
      note_lob_row(id, uint64_t{heap} << 32 | static_cast<uint64_t>(rid.pos),
                   row_writer(static_cast<const Row*>(var_bytes(&image))));
      var_release(&image);
    });
    change(c.row_value, c.lob_too ? &v3 : nullptr);
    if (c.when == DURING_READ) {
      on_pause = [&] { writer.commit(); };
    } else if (c.when == BEFORE_READ) {
      writer.commit();
    }
    if (c.next_trans) {
      reader.commit();
      reader.begin();
    }
    std::string loaded;
    LobCtl rc{};
    auto piece = [&](uint32_t from, uint32_t n) {
      reader.run([&] {
        if (from == 0) open_lob(rc, id, false);
        std::string out(n, '\0');
        out.resize(static_cast<size_t>(read_lob(rc, from, out.data(), static_cast<int>(n))));
        loaded += out;
      });
    };
    if (c.when == BETWEEN_PIECES) {
      piece(0, 3000);
      writer.commit();
      piece(3000, 20000);
    } else {
      reader.run([&] { loaded = load_whole(id, static_cast<uint32_t>(v2.size())); });
    }
    EXPECT_EQ(on_pause, nullptr) << "the window was opened";
    EXPECT_TRUE(loaded == (c.next_trans ? v3 : v2)) << loaded.size() << " bytes, the first '" << loaded.substr(0, 1) << "', the last '"
                              << (loaded.empty() ? "" : loaded.substr(loaded.size() - 1)) << "'";
    reader.commit();
  }
  on_pause = nullptr;
  g_lob_read_paused = nullptr;
}

TEST_F(LobTest, OpenersForChangeWaitForTheHolder) {
  end_own_trans();
  Session a, b, serial(ISO_REPEATABLE_READ);
  int64_t id = 0;
  a.begin();
  a.run([&] { id = make("held"); });
  a.commit();

  serial.begin();
  a.begin();
  a.run([&] {
    LobCtl c{};
    open_lob(c, id, true);
    open_lob(c, id, true);  // the same transaction again: no wait
    trunc_lob(c, 2, 0);
  });
  b.begin();
  Thd* bt = nullptr;
  b.run([&] { bt = curr_thd(); });
  std::future<void> opened = b.post([&] {
    LobCtl c{};
    open_lob(c, id, true);
    EXPECT_EQ(c.length, 2u) << "the holder's committed save";
  });
  while (wait_state_of(bt) != WAIT_RELEASE) std::this_thread::yield();
  a.commit();
  opened.get();
  b.commit();
  // A save committed after the snapshot of a repeatable reader.
  int err = 0;
  serial.run([&] {
    LobCtl c{};
    err = raised([&] { open_lob(c, id, true); });
  });
  EXPECT_EQ(err, err::SERIALIZE_FAIL);
}

// An autonomous level opening for change a LOB its suspended caller holds is
// refused at once; the caller's rollback then leaves the committed bytes.
TEST_F(LobTest, AutonomousOpenerOfItsCallersLobIsRefused) {
  int64_t id = make("committed");
  commit_trans(ctl_);
  begin_trans(false);
  LobCtl c{};
  open_lob(c, id, true);
  trunc_lob(c, 4, 0);
  begin_autonomous_trans();
  LobCtl inner{};
  EXPECT_EQ(raised([&] { open_lob(inner, id, true); }), err::DEADLOCK);
  EXPECT_TRUE(drop_autonomous_trans());
  ASSERT_EQ(curr_thd()->curr_trans, ctl_);
  EXPECT_EQ(read_all(id), "comm") << "the caller's change";
  rollback_trans(ctl_);
  begin_trans(false);
  EXPECT_EQ(read_all(id), "committed");
}

TEST_F(LobTest, RollbackRestoresBytesAndLengthAndReplayRebuildsPages) {
  std::string v = pattern(3000, 6);
  LobCtl ctl{};
  int64_t id = make(v, &ctl);
  commit_trans(ctl_);
  checkpoint();
  begin_trans(false);
  Store* s = major(lob_pos_gsto(ctl.pos[0]));
  int blk = lob_pos_blk(ctl.pos[0]);
  Bytes before = block(s, blk);
  uint64_t mark = xlog_put_pos.load();

  LobCtl w{};
  open_lob(w, id, true);
  write_lob(w, 50, "changed", 7, 0);
  trunc_lob(w, 57, 0);
  EXPECT_EQ(read_all(id), v.substr(0, 50) + "changed");
  Bytes changed = block(s, blk);
  std::vector<Bytes> forward = records_since(mark);

  uint64_t undo_mark = xlog_put_pos.load();
  rollback_trans(ctl_);
  begin_trans(false);
  EXPECT_EQ(read_all(id), v);
  Bytes rolled = block(s, blk);
  // The page bytes and headers are as before; only the LSN and the lock id
  // (not logged, meaningful while its transaction runs) differ.
  int first = lob_page_at(lob_pos_page(ctl.pos[0]));
  EXPECT_TRUE(std::equal(rolled.begin() + first, rolled.begin() + first + 14 + 16, before.begin() + first));
  EXPECT_TRUE(std::equal(rolled.begin() + first + 16 + 17, rolled.begin() + first + 2045,
                         before.begin() + first + 16 + 17));
  std::vector<int> undo_types;
  for (auto& r : records_since(undo_mark)) undo_types.push_back(type_of(r));
  EXPECT_NE(std::find(undo_types.begin(), undo_types.end(), XT_LOB_DATA), undo_types.end());
  EXPECT_NE(std::find(undo_types.begin(), undo_types.end(), XT_SET_LOB_CTL), undo_types.end());

  // The forward records replayed onto the block as it was give the block as
  // changed, whatever the block's LSN; each record's length is the table's.
  put_block(s, blk, before);
  for (auto& r : forward) {
    int t = type_of(r);
    if (t >= XT_UNDO_ITEM_FIRST) continue;
    const RedoType* rt = redo_type(t);
    ASSERT_NE(rt, nullptr);
    ASSERT_NE(rt->size, nullptr) << t;
    EXPECT_EQ(rt->size(reinterpret_cast<XItem*>(r.data())), r.size()) << "type " << t;
    EXPECT_EQ(rt->replay(reinterpret_cast<XItem*>(r.data())), 1) << "type " << t;
  }
  EXPECT_EQ(block(s, blk), changed);

  // Records for a store not on this node answer 0; for a free copy 1, unchanged.
  Bytes data_rec;
  for (auto& r : forward)
    if (type_of(r) == XT_LOB_DATA) data_rec = r;
  ASSERT_FALSE(data_rec.empty());
  uint32_t absent = 60000;
  Bytes missing = data_rec;
  memcpy(missing.data() + 16, &absent, 4);
  EXPECT_EQ(redo_lob_data(reinterpret_cast<XItem*>(missing.data())), 0);
  int state = store_state(s);
  set_store_state_bits(s, STO_FREE);
  Bytes now = block(s, blk);
  EXPECT_EQ(redo_lob_data(reinterpret_cast<XItem*>(data_rec.data())), 1);
  EXPECT_EQ(block(s, blk), now);
  set_store_state_bits(s, state);
}

TEST_F(LobTest, MirrorAppliersChangeOnlyReplicas) {
  Store* s = create_store(41, STO_TYPE_LOB, STO_MAJOR, 0, 0, data_->space_id);
  uint64_t p = lob_pos(41, 1, 2, 10);
  Bytes before = block(s, 1);
  EXPECT_NE(on_sync_write_lob_data(s, p, "abc", 3, LOB_NO_UNDO), 0);
  EXPECT_EQ(block(s, 1), before) << "the major copy is left alone";
  set_store_state_bits(s, STO_REPLICA);
  EXPECT_EQ(on_sync_write_lob_data(s, p, "abc", 3, LOB_NO_UNDO), 0);
  Bytes after = block(s, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(after.data()) + lob_page_at(2) + 16 + 10, 3), "abc");
  EXPECT_EQ(after[BLK_KIND] & 0x7F, LOB_PAGE_KIND);
  set_store_state_bits(s, STO_MAJOR);
}

TEST_F(LobTest, PositionsOutsideTheTabletAreRefused) {
  Store* s = create_store(42, STO_TYPE_LOB, STO_MAJOR, 0, 0, data_->space_id);
  char buf[8];
  struct Case {
    const char* what;
    uint64_t pos;
  } cases[] = {
      {"block 0", lob_pos(42, 0, 0)},
      {"past the chunk", lob_pos(42, 16, 0)},
      {"page 4", lob_pos(42, 1, 4)},
      {"another global store", lob_pos(43, 1, 0)},
      {"offset past the data area", lob_pos(42, 1, 0, 2040)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(raised([&] { loblet_read_data(s, &c.pos, 1, buf, 8); }), err::BLK_ERROR) << c.what;
    int64_t out;
    if (lob_pos_off(c.pos) == 0) {
      EXPECT_EQ(raised([&] { loblet_get_lob_meta_idx(s, c.pos, 0, out); }), err::BLK_ERROR) << c.what;
    }
  }
  int64_t out;
  EXPECT_EQ(raised([&] { loblet_get_lob_meta_idx(s, lob_pos(42, 1, 0), 253, out); }), err::BLK_ERROR) << "entry F";
}

}  // namespace

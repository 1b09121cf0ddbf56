// Value objects: deep copies independent of their source, freeing that gives
// back every block, clearing that keeps the first chunk or the entry array,
// the global bit of copies, and the key order of index-by tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/mem.h"
#include "types/decimal.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

// Objects made with global = true land in `ctx`, so its drawn bytes show
// what is still held.
class ValueObj : public ::testing::Test {
 protected:
  // Two contexts keep the accounts apart: sources are built in ctx through proc_gmem, copies
  // mostly go to other, and the bytes in use of each show whether its blocks came back.
  void SetUp() override {
    init_bin_mem(&ctx_mem, 65536, false, nullptr);
    init_bin_mem(&other_mem, 65536, false, nullptr);
    saved = proc_gmem;
    proc_gmem = &ctx->head;
  }
  void TearDown() override {
    proc_gmem = saved;
    for (BinMem* m : {ctx, other}) m->head.clear(&m->head);
  }
  BinMem ctx_mem, other_mem;
  BinMem* ctx = &ctx_mem;
  BinMem* other = &other_mem;
  MemCtx* saved;
};

void set_text(QVVar* c, MemCtx* ctx, const std::string& s) {
  // Takes exactly the bytes of the text with no terminator, so readers must go by the length in
  // len.
  c->buf = static_cast<char*>(mc_alloc(ctx, s.size()));
  memcpy(c->buf, s.data(), s.size());
  c->cap = static_cast<uint32_t>(s.size());
  c->data.ptr = c->buf;
  c->len = VAR_PRESENT | VAR_OUTLINE | static_cast<uint32_t>(s.size());
}

void hold(QVVar* c, PlsObj* obj) {
  c->data.ptr = obj;
  c->len = VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT | 16;
  // Adds the owner flag to what cap holds, so a CAP_GLOBAL set when the cell was made stays.
  c->cap |= CAP_OWNED;
}

std::string text_of(const QVVar& c) {
  return std::string(static_cast<const char*>(var_bytes(&c)), var_len(&c));
}

TEST_F(ValueObj, DeepCopyIsIndependentAndFreesCompletely) {
  Record* rec = make_record(3, true);
  var_set<int32_t>(&rec->cells[0], 7);
  set_text(&rec->cells[1], &ctx->head, "a text longer than eight bytes");
  PlsVarray* va = make_pls_varray(4, true, TYPE_CHAR);
  set_text(&va->cells[0], &ctx->head, "first element text");
  // Element 2 is deleted without having held a value; last = 2 still covers its slot while count =
  // 1 leaves it out.
  va->cells[1].cap |= CAP_DELETED;
  va->last = 2;
  va->count = 1;
  hold(&rec->cells[2], reinterpret_cast<PlsObj*>(va));

  // Taken before the copy is made, so that equality after free_obj shows that the record, its text
  // and the nested varray were given back together.
  uint64_t before = bin_mem_in_use(other);
  auto* copy = reinterpret_cast<Record*>(clone_obj(&other->head, reinterpret_cast<PlsObj*>(rec)));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->count, 3);
  EXPECT_EQ(copy->cells[0].data.i4, 7);
  EXPECT_EQ(text_of(copy->cells[1]), "a text longer than eight bytes");
  EXPECT_NE(copy->cells[1].buf, rec->cells[1].buf);
  auto* va_copy = static_cast<PlsVarray*>(copy->cells[2].data.ptr);
  ASSERT_NE(va_copy, va);
  EXPECT_TRUE(copy->cells[2].cap & CAP_OWNED);
  EXPECT_EQ(text_of(va_copy->cells[0]), "first element text");
  // Unlike packing, a clone carries the deletion mark over.
  EXPECT_TRUE(va_copy->cells[1].cap & CAP_DELETED);
  // Made outside proc_gmem: no global bit.
  EXPECT_FALSE(copy->cells[1].cap & CAP_GLOBAL);

  // Changing the copy leaves the source alone.
  copy->cells[1].buf[0] = 'X';
  // The nested element is changed too: a copy that shared the varray or its text would show the Y
  // in the source.
  va_copy->cells[0].buf[0] = 'Y';
  EXPECT_EQ(text_of(rec->cells[1]), "a text longer than eight bytes");
  EXPECT_EQ(text_of(va->cells[0]), "first element text");

  free_obj(reinterpret_cast<PlsObj*>(copy));
  EXPECT_EQ(bin_mem_in_use(other), before);

  // A copy into proc_gmem marks its element cells global.
  auto* gcopy = reinterpret_cast<Record*>(clone_obj(proc_gmem, reinterpret_cast<PlsObj*>(rec)));
  EXPECT_TRUE(gcopy->cells[1].cap & CAP_GLOBAL);
  EXPECT_TRUE(static_cast<PlsVarray*>(gcopy->cells[2].data.ptr)->cells[0].cap & CAP_GLOBAL);
  free_obj(reinterpret_cast<PlsObj*>(gcopy));
  // rec owns the varray through its third cell, so freeing the record frees it as well. va must
  // not be freed on its own, nor used after this.
  free_obj(reinterpret_cast<PlsObj*>(rec));
  EXPECT_EQ(bin_mem_in_use(ctx), 0u);

  free_obj(nullptr);
  EXPECT_EQ(clone_obj(&other->head, nullptr), nullptr);
  // A kind that clone_obj does not know gives null, as a null source does.
  PlsObj unknown{999};
  EXPECT_EQ(clone_obj(&other->head, &unknown), nullptr);
}

TEST_F(ValueObj, ClearedNestedTableKeepsOneChunk) {
  PlsTab* t = make_pls_tab(0, true, TYPE_NUMERIC);
  ASSERT_EQ(t->allocated, 1000);
  // Grow to 2500 elements as the interpreter's append would.
  for (int c = 1; c < 3; c++) t->dir[c] = static_cast<QVVar*>(mc_alloc0(proc_gmem, sizeof(QVVar) * 1000));
  // The chunks were hung into the directory by hand, so the capacity has to be raised by hand too:
  // three chunks of 1000 cells.
  t->allocated = 3000;
  for (int i = 0; i < 2500; i++) {
    // Elements are found by chunk and place: i = 2499 is dir[2][499], the last one filled and the
    // one compared in the copy below.
    QVVar* cell = &t->dir[i / 1000][i % 1000];
    uint8_t dec[DEC_MAX_LEN];
    i82numeric(static_cast<int64_t>(i) << 60, dec, -1);  // out of line
    cell->buf = static_cast<char*>(mc_alloc(proc_gmem, DEC_MAX_LEN));
    memcpy(cell->buf, dec, numeric_trim_len(dec));
    cell->data.ptr = cell->buf;
    // The length is that of the trimmed number, though the block has room for DEC_MAX_LEN bytes.
    cell->len = VAR_PRESENT | VAR_OUTLINE | static_cast<uint32_t>(numeric_trim_len(dec));
  }
  t->last = t->count = 2500;

  uint64_t before = bin_mem_in_use(other);
  auto* copy = reinterpret_cast<PlsTab*>(clone_obj(&other->head, reinterpret_cast<PlsObj*>(t)));
  EXPECT_EQ(copy->allocated, 3000);
  const QVVar* got = &copy->dir[2][499];
  const QVVar* want = &t->dir[2][499];
  EXPECT_EQ(numeric_cmp(var_bytes(got), static_cast<int>(var_len(got)), var_bytes(want),
                        static_cast<int>(var_len(want))),
            0);
  free_obj(reinterpret_cast<PlsObj*>(copy));
  EXPECT_EQ(bin_mem_in_use(other), before);

  clr_obj(reinterpret_cast<PlsObj*>(t));
  EXPECT_EQ(t->last, 0);
  EXPECT_EQ(t->count, 0);
  // Clearing goes back to the size of a new table: the first chunk stays with its cells emptied,
  // and the others are freed and their directory entries set to null.
  EXPECT_EQ(t->allocated, 1000);
  EXPECT_NE(t->dir[0], nullptr);
  EXPECT_EQ(t->dir[1], nullptr);
  EXPECT_FALSE(var_present(&t->dir[0][999]));
  free_obj(reinterpret_cast<PlsObj*>(t));
  EXPECT_EQ(bin_mem_in_use(ctx), 0u);
}

TEST_F(ValueObj, ClearedVarrayAndIndexTable) {
  PlsVarray* v = make_pls_varray(5, true, TYPE_CHAR);
  for (int i = 0; i < 4; i++) set_text(&v->cells[i], proc_gmem, "element number " + std::to_string(i));
  // The text is released before the cell is marked, so the deleted slot holds no block. The varray
  // then has last 4 and count 3.
  var_release(&v->cells[1]);
  v->cells[1].cap |= CAP_DELETED;
  v->last = 4;
  v->count = 3;
  clr_obj(reinterpret_cast<PlsObj*>(v));
  EXPECT_EQ(v->last, 0);
  for (int i = 0; i < 4; i++) EXPECT_FALSE(var_present(&v->cells[i])) << i;

  PlsITab* t = make_pls_itab(TYPE_INTEGER, true, TYPE_CHAR);
  for (int i = 0; i < 3; i++) {
    // An entry is a pair of cells, the key at 0 and the value at 1.
    t->entries[i] = itab_entry_new(t, proc_gmem);
    var_set<int32_t>(&t->entries[i][0], i);
    // A table may keep its integer keys in a second array beside the entries; itab_int_keys gives
    // null when there is none. Where it exists, it has to hold the same keys in the same order as
    // the entries.
    if (int32_t* keys = itab_int_keys(t)) keys[i] = i;
    set_text(&t->entries[i][1], proc_gmem, "value of the key " + std::to_string(i));
  }
  t->count = 3;
  // Set to a nonzero position so that the reset to 0 by clr_obj can be seen.
  t->cached = 2;
  auto* copy = reinterpret_cast<PlsITab*>(clone_obj(&other->head, reinterpret_cast<PlsObj*>(t)));
  EXPECT_EQ(copy->count, 3);
  EXPECT_EQ(text_of(copy->entries[2][1]), "value of the key 2");
  free_obj(reinterpret_cast<PlsObj*>(copy));
  clr_obj(reinterpret_cast<PlsObj*>(t));
  EXPECT_EQ(t->count, 0);
  EXPECT_EQ(t->cached, 0);
  // The entry array outlives the clearing, so the table can be filled again; free_obj then gives
  // it back, which the zero at the end confirms.
  EXPECT_NE(t->entries, nullptr);
  free_obj(reinterpret_cast<PlsObj*>(t));
  free_obj(reinterpret_cast<PlsObj*>(v));
  EXPECT_EQ(bin_mem_in_use(ctx), 0u);
}

TEST(ValueObjKeys, IndexTableKeyOrder) {
  auto cell = [] {
    QVVar v;
    memset(&v, 0, sizeof v);
    return v;
  };
  QVVar a = cell(), b = cell();
  var_set<int8_t>(&a, -1);
  var_set<int8_t>(&b, 1);
  // The order is signed: as an unsigned byte, -1 would be 255 and sort after 1.
  EXPECT_EQ(itab_key_cmp(&a, &b, TYPE_TINYINT), -1);
  var_set<int64_t>(&a, 1LL << 40);
  var_set<int64_t>(&b, 1);
  // The low 32 bits of 2^40 are zero, so a comparison cut to 32 bits would put it before 1.
  EXPECT_EQ(itab_key_cmp(&a, &b, TYPE_BIGINT), 1);
  uint8_t x[DEC_MAX_LEN], y[DEC_MAX_LEN];
  str2numeric("1.50", 4, x, -1);
  str2numeric("1.5", 3, y, -1);
  var_write(&a, x, numeric_trim_len(x));
  var_write(&b, y, numeric_trim_len(y));
  // 1.50 is kept as 150 at scale 2 and 1.5 as 15 at scale 1. The bytes differ but the numbers are
  // equal, so they are one key.
  EXPECT_EQ(itab_key_cmp(&a, &b, TYPE_NUMERIC), 0);
  // An unsupported key type is never found.
  EXPECT_EQ(itab_key_cmp(&a, &a, TYPE_GUID), 1);
}

}  // namespace

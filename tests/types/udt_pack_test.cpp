// Packed records and varrays: the exact bytes of small values, the width
// chosen from the data length, fields read back in place, deleted varray
// members keeping their slots, nested objects, and damaged bytes reading as
// absent instead of past the value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/mem.h"
#include "types/type_ids.h"
#include "types/udt_pack.h"
#include "types/value_obj.h"

namespace {

// Points proc_gmem at a memory context of the fixture's own, so the objects the tests build there
// need no freeing one by one: clearing the context at the end gives back what is left.
class UdtPack : public ::testing::Test {
 protected:
  void SetUp() override {
    init_bin_mem(&mem, 1 << 20, false, nullptr);
    saved = proc_gmem;
    proc_gmem = &mem.head;
  }
  void TearDown() override {
    // The old pointer goes back first, so proc_gmem does not refer to a context that is being
    // cleared.
    proc_gmem = saved;
    mem.head.clear(&mem.head);
  }
  std::vector<uint8_t> pack(const void* obj) {
    const auto* o = static_cast<const PlsObj*>(obj);
    // The 16 spare bytes take a small overrun, and the filler 0xEE makes a byte that was counted
    // but not written show up in the exact comparisons. The length announced by get_udt_len must
    // equal the one pack_udt_data returns.
    std::vector<uint8_t> out(get_udt_len(o) + 16, 0xEE);
    uint32_t n = pack_udt_data(o, out.data());
    EXPECT_EQ(n, get_udt_len(o));
    out.resize(n);
    return out;
  }
  // Text of a present value, "<absent>" otherwise.
  static std::string read(const std::vector<uint8_t>& p, bool varray, int32_t i) {
    // The cell starts empty, so a getter that finds nothing leaves it not present. Record fields
    // are numbered from 0, varray elements from 1.
    QVVar c{};
    if (varray)
      get_varray_field(p.data(), static_cast<uint32_t>(p.size()), i, &c);
    else
      get_object_field(p.data(), static_cast<uint32_t>(p.size()), i, &c);
    // The bytes are copied into the string before the cell is released, as they may belong to the
    // cell.
    std::string s = var_present(&c) ? std::string(static_cast<const char*>(var_bytes(&c)), var_len(&c)) : "<absent>";
    var_release(&c);
    return s;
  }
  BinMem mem;
  MemCtx* saved;
};

// Gives the cell its own copy of the text, so the caller's string may change or go away. The len
// word carries flags in its high bits beside the byte count. The extra byte keeps the allocation
// above zero for an empty text.
void set_text(QVVar* c, const std::string& s) {
  char* b = static_cast<char*>(mc_alloc(proc_gmem, s.size() + 1));
  memcpy(b, s.data(), s.size());
  c->buf = b;
  c->cap = static_cast<uint32_t>(s.size());
  c->data.ptr = b;
  c->len = VAR_PRESENT | VAR_OUTLINE | static_cast<uint32_t>(s.size());
}

// Makes the cell the owner of obj. The 8 in len is not the object's packed size: packing works
// that out from the object itself.
void hold(QVVar* c, void* obj) {
  c->data.ptr = obj;
  c->len = VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT | 8;
  c->cap = CAP_OWNED;
}

int32_t int_of(const std::string& s) {
  int32_t v = 0;
  // An absent field reads as "<absent>", eight characters, so it fails this size check.
  EXPECT_EQ(s.size(), 4u) << s;
  memcpy(&v, s.data(), 4);
  return v;
}

TEST_F(UdtPack, ThreeIntegersPackToSeventeenBytes) {
  Record* r = make_record(3, true);
  for (int i = 0; i < 3; ++i) var_set<int32_t>(&r->cells[i], 10 + i);
  std::vector<uint8_t> p = pack(r);
  // The first two bytes are 0x1003, low byte first: the top four bits are the width 1, the rest
  // the field count 3. Then come the data length D = 12 and the offsets 4 and 8 of the second and
  // third fields. The first starts at 0 and has no offset stored: 2 + 1 + 2 + 12 = 17.
  std::vector<uint8_t> want = {0x03, 0x10, 12, 4, 8, 10, 0, 0, 0, 11, 0, 0, 0, 12, 0, 0, 0};
  EXPECT_EQ(p, want);
  EXPECT_EQ(get_udt_data_len(reinterpret_cast<PlsObj*>(r)), 12u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(int_of(read(p, false, i)), 10 + i);
  EXPECT_EQ(read(p, false, 3), "<absent>");
  EXPECT_EQ(read(p, false, -1), "<absent>");
}

TEST_F(UdtPack, SingleAndAbsentFields) {
  Record* one = make_record(1, true);
  set_text(&one->cells[0], "only field, longer than eight");
  std::vector<uint8_t> p = pack(one);
  // Head, D and 29 bytes of text: a lone field needs no offset.
  EXPECT_EQ(p.size(), 2u + 1u + 29u);
  EXPECT_EQ(read(p, false, 0), "only field, longer than eight");

  Record* gap = make_record(3, true);
  var_set<int32_t>(&gap->cells[0], 1);
  var_set<int32_t>(&gap->cells[2], 3);
  std::vector<uint8_t> q = pack(gap);
  // The absent field takes no data but keeps its offset. Fields 1 and 2 both start at 4, so field
  // 1 has length zero and reads as absent, while field 2 runs from 4 to D = 8.
  std::vector<uint8_t> want = {0x03, 0x10, 8, 4, 4, 1, 0, 0, 0, 3, 0, 0, 0};
  EXPECT_EQ(q, want);
  EXPECT_EQ(read(q, false, 1), "<absent>");
  EXPECT_EQ(int_of(read(q, false, 2)), 3);
}

// The width follows D: 255 and below 1, up to 65,534 2, else 4.
TEST_F(UdtPack, WidthFollowsDataLength) {
  struct Case {
    size_t field_len;
    uint32_t width;
  };
  // The data lengths are 255, 300, 65532, 65535 and 70002. The first and the fourth sit on the
  // edges: 255 still takes one byte, while 65535 already takes four.
  for (Case c : {Case{85, 1}, Case{100, 2}, Case{21844, 2}, Case{21845, 4}, Case{23334, 4}}) {
    Record* r = make_record(3, true);
    std::vector<std::string> texts;
    for (int i = 0; i < 3; ++i) {
      texts.push_back(std::string(c.field_len, static_cast<char>('a' + i)) + "!");
      // Cuts the "!" off again. With a digit put first, the fields read 0aa..., 1bb... and 2cc...,
      // so an offset wrong by one byte changes the text read back.
      texts.back().resize(c.field_len);
      texts.back()[0] = static_cast<char>('0' + i);
      set_text(&r->cells[i], texts.back());
    }
    std::vector<uint8_t> p = pack(r);
    uint32_t d = static_cast<uint32_t>(3 * c.field_len);
    EXPECT_EQ((p[0] | p[1] << 8) >> 12, c.width) << "field length " << c.field_len;
    // Three numbers of the chosen width follow the head: D and two offsets.
    EXPECT_EQ(p.size(), 2 + c.width * 3 + d) << "field length " << c.field_len;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read(p, false, i), texts[i]) << "field " << i << " of " << c.field_len;
  }
}

TEST_F(UdtPack, VarrayKeepsDeletedSlotsAndLast) {
  PlsVarray* v = make_pls_varray(10, true, TYPE_INTEGER);
  for (int i = 0; i < 4; ++i) var_set<int32_t>(&v->cells[i], 100 + i);
  v->last = 4;
  v->count = 2;
  // The deleted cells still hold 101 and 103, so packing has to go by the flag and not by the
  // value. cells[1] is element 2, cells[3] element 4.
  v->cells[1].cap |= CAP_DELETED;
  v->cells[3].cap |= CAP_DELETED;
  std::vector<uint8_t> p = pack(v);
  // A varray's head holds the element type where a record has its count, then the limit 10 and
  // last 4 in two bytes each. D is 8, and the offsets 4, 4, 8 belong to elements 2 to 4: element 2
  // is empty from 4 to 4, element 4 from 8 to D.
  std::vector<uint8_t> want = {TYPE_INTEGER, 0x10, 10, 0, 4, 0, 8, 4, 4, 8, 100, 0, 0, 0, 102, 0, 0, 0};
  EXPECT_EQ(p, want);
  EXPECT_EQ(int_of(read(p, true, 1)), 100);
  EXPECT_EQ(read(p, true, 2), "<absent>");
  EXPECT_EQ(int_of(read(p, true, 3)), 102);
  EXPECT_EQ(read(p, true, 4), "<absent>");
  EXPECT_EQ(read(p, true, 0), "<absent>");
  EXPECT_EQ(read(p, true, 5), "<absent>");

  PlsVarray* u = unpack_udt_data(true, p.data(), static_cast<uint32_t>(p.size()), 0);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->limit, 10);
  EXPECT_EQ(u->last, 4);
  // The packed form has no mark for deletion: a deleted element comes back as an absent one and is
  // counted, so count rises from 2 to 4.
  EXPECT_EQ(u->count, u->last);
  EXPECT_EQ(u->elem_type, TYPE_INTEGER);
  EXPECT_EQ(u->cells[0].data.i4, 100);
  EXPECT_FALSE(var_present(&u->cells[1]));
  EXPECT_EQ(u->cells[2].data.i4, 102);
  EXPECT_TRUE(u->cells[2].cap & CAP_GLOBAL);
  EXPECT_FALSE(var_present(&u->cells[3]));
  free_obj(reinterpret_cast<PlsObj*>(u));
}

TEST_F(UdtPack, EmptyValuesHaveAHead) {
  PlsVarray* v = make_pls_varray(3, true, TYPE_INTEGER);
  std::vector<uint8_t> p = pack(v);
  // Type and width, limit 3, last 0 and D = 0; with no elements there are no offsets.
  std::vector<uint8_t> want = {TYPE_INTEGER, 0x10, 3, 0, 0, 0, 0};
  EXPECT_EQ(p, want);
  PlsVarray* u = unpack_udt_data(false, p.data(), static_cast<uint32_t>(p.size()), 0);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->last, 0);
  free_obj(reinterpret_cast<PlsObj*>(u));
}

TEST_F(UdtPack, NestedObjectCountsWithItsPackedSize) {
  Record* inner = make_record(2, true);
  var_set<int32_t>(&inner->cells[0], 7);
  var_set<int32_t>(&inner->cells[1], 8);
  Record* outer = make_record(3, true);
  var_set<int32_t>(&outer->cells[0], 1);
  hold(&outer->cells[1], inner);
  set_text(&outer->cells[2], "after the nested object");
  std::vector<uint8_t> p = pack(outer);
  // inner: 2 + 1 + 1 + 8 = 12 bytes
  EXPECT_EQ(get_udt_data_len(reinterpret_cast<PlsObj*>(outer)), 4u + 12u + 23u);
  EXPECT_EQ(int_of(read(p, false, 0)), 1);
  // Reading a nested object yields its packed bytes, which are a complete record with a head of
  // their own and can be read field by field in turn.
  std::string sub = read(p, false, 1);
  ASSERT_EQ(sub.size(), 12u);
  std::vector<uint8_t> sp(sub.begin(), sub.end());
  EXPECT_EQ(int_of(read(sp, false, 1)), 8);
  EXPECT_EQ(read(p, false, 2), "after the nested object");
}

TEST_F(UdtPack, VarrayOfRecordsUnpacksRecords) {
  PlsVarray* v = make_pls_varray(2, true, TYPE_RECORD);
  Record* r = make_record(2, true);
  var_set<int32_t>(&r->cells[0], 5);
  set_text(&r->cells[1], "record text over eight");
  hold(&v->cells[0], r);
  v->last = v->count = 1;
  std::vector<uint8_t> p = pack(v);
  PlsVarray* u = unpack_udt_data(false, p.data(), static_cast<uint32_t>(p.size()), 0);
  ASSERT_NE(u, nullptr);
  // The flag has to be checked before the pointer is taken as a Record.
  ASSERT_TRUE(u->cells[0].len & VAR_OBJECT);
  auto* ur = static_cast<Record*>(u->cells[0].data.ptr);
  ASSERT_EQ(ur->kind, TYPE_RECORD);
  ASSERT_EQ(ur->count, 2);
  EXPECT_EQ(ur->cells[0].data.i4, 5);
  EXPECT_EQ(std::string(static_cast<const char*>(var_bytes(&ur->cells[1])), var_len(&ur->cells[1])),
            "record text over eight");
  free_obj(reinterpret_cast<PlsObj*>(u));
}

// Bytes cut short or offsets beyond D never read past the value.
TEST_F(UdtPack, DamagedBytesReadAbsent) {
  Record* r = make_record(3, true);
  for (int i = 0; i < 3; ++i) var_set<int32_t>(&r->cells[i], i);
  std::vector<uint8_t> p = pack(r);
  // The head still says D = 12 while 11 bytes of data are left. Even field 0, whose own bytes are
  // whole, then reads as absent.
  std::vector<uint8_t> cut(p.begin(), p.end() - 1);
  EXPECT_EQ(read(cut, false, 0), "<absent>");
  std::vector<uint8_t> bad = p;
  // Byte 4 follows the head, D and the first offset. It is both the end of field 1 and the start
  // of field 2, so both are lost, and unpacking the whole value gives null.
  bad[4] = 200;  // offset of field 2 beyond D
  EXPECT_EQ(read(bad, false, 1), "<absent>");
  EXPECT_EQ(read(bad, false, 2), "<absent>");
  EXPECT_EQ(unpack_udt_object(false, bad.data(), static_cast<uint32_t>(bad.size())), nullptr);
  // A width code other than 1, 2 or 4 leaves the result as it was.
  std::vector<uint8_t> odd = p;
  odd[1] = 0x30;
  QVVar c{};
  // The 42 is there to be found again: with width code 3 the getter must not even clear the cell.
  var_set<int32_t>(&c, 42);
  get_object_field(odd.data(), static_cast<uint32_t>(odd.size()), 0, &c);
  EXPECT_EQ(c.data.i4, 42);
  // An unknown type id unpacks nothing.
  PlsVarray* v = make_pls_varray(1, true, TYPE_INTEGER);
  std::vector<uint8_t> vp = pack(v);
  EXPECT_EQ(unpack_udt_data(false, vp.data(), static_cast<uint32_t>(vp.size()), 5000), nullptr);
}

}  // namespace

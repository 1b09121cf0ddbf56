// The record-type table. Built owners are named by strong references, so a
// replay routine that is not linked fails the link rather than reading as
// null at recovery. Lengths of built types come from their layouts; types of
// owners not built yet keep the offsets of their length fields, which groups
// already rely on.
#include "trans/redo_types.h"

#include <array>
#include <cstring>

#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "storage/bitmap.h"
#include "storage/btree_page.h"
#include "storage/btree_redo.h"
#include "storage/btree_undo.h"
#include "storage/ftlet.h"
#include "storage/rtlet.h"
#include "storage/gstore_redo.h"
#include "storage/heap_redo.h"
#include "storage/iot.h"
#include "storage/lob_redo.h"
#include "storage/ov_redo.h"
#include "storage/ov_store.h"
#include "storage/space_redo.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/store_redo.h"
#include "trans/commit.h"
#include "trans/undo_log.h"
#include "trans/undo_space.h"

namespace {

// Copies a T out of a record at a byte offset counted from the start of the XItem header, not from
// the body. The size rules for types without a struct here get their length fields through it, so
// the offset must lie inside the record and that part must already be filled in.
template <class T>
T field(const XItem* rec, int off) {
  T v;
  // The offset need not suit T's alignment, and the bytes were not written as a T; memcpy is valid
  // in both cases where a cast pointer would not be.
  memcpy(&v, reinterpret_cast<const uint8_t*>(rec) + off, sizeof v);
  return v;
}

// Size rule for records whose length never varies. The argument is ignored and exists only to
// match the table's function-pointer type. The answer is sizeof(R), padding included, so changing
// R's layout also changes the length the table reports for that type.
template <class R>
uint32_t fixed(const XItem*) {
  return sizeof(R);
}
// Size rule for constant-length types whose length is spelled out in the table row instead of
// taken from a struct: bytes<28> answers 28 for any record. Nothing ties the number to a layout,
// so a change of format must be repeated in the row.
template <uint32_t N>
uint32_t bytes(const XItem*) {
  return N;
}
// Adapts store_images_len to the table's signature. The number of images is a template argument
// because it follows from the type and is not read from the record: STORE_INFO3 uses 3, while
// CRE_STORE and STORE_INFO2 both use 2.
template <int N>
uint32_t store_images(const XItem*) {
  return store_images_len(N);
}
// Same adaptation for global-store records, again with the image count set by the row: 1 for
// SAVE_GSTORE, 2 for CRE_GSTORE and SAVE_GSTORE2, 4 for APPEND_GSTORE.
template <int N>
uint32_t gstore_images(const XItem*) {
  return gstore_images_len(N);
}
// Adds the row length found in the record to the fixed header and trailer, so len must be set
// before the size is asked. Insert and replace share this rule because both carry an XTup.
uint32_t tup(const XItem* r) { return sizeof(XTup) + XTUP_TRAILER + reinterpret_cast<const XTup*>(r)->len; }
uint32_t piece(const XItem* r) {
  // The cast keeps the length in 0..65535. If the field is a signed 16-bit one, 40000 reads back
  // as -25536, and without the cast it would be sign-extended and shrink the sum.
  return sizeof(XPiece) + XPIECE_TRAILER + static_cast<uint16_t>(reinterpret_cast<const XPiece*>(r)->len);
}
// The undo bytes follow the struct and no trailer is added, unlike the heap row records.
uint32_t undo_data(const XItem* r) { return sizeof(XUndoData) + reinterpret_cast<const XUndoData*>(r)->len; }
// Entries {col, len} then the bytes of those with len > 0.
uint32_t entries_len(const uint8_t* e, int count) {
  // Each entry takes 4 bytes whether or not it has data. A negative count is treated as zero,
  // because converting -1 to unsigned would give a length near 4 GB; the loop below then does
  // nothing either. For three entries with lengths 10, 0 and -1 the result is 12 + 10 = 22.
  uint32_t n = 4u * static_cast<uint32_t>(count > 0 ? count : 0);
  for (int i = 0; i < count; i++) {
    int16_t l;
    // The length is the second 16-bit half of the entry, so entry i has it at byte 4 * i + 2. It
    // is copied out because the entries are addressed as plain bytes.
    memcpy(&l, e + 4 * i + 2, 2);
    // The signed test must come before the cast: a zero or negative length keeps its entry but has
    // no bytes after the table, and casting a negative one would add a huge number.
    if (l > 0) n += static_cast<uint32_t>(l);
  }
  return n;
}
// The entries start right after the struct, at x + 1, and their count sits in the struct. The
// trailer is only added to the total; it plays no part in finding the entries.
uint32_t part_update(const XItem* r) {
  const auto* x = reinterpret_cast<const XPartUpdate*>(r);
  return sizeof(XPartUpdate) + XPART_UPDATE_TRAILER + entries_len(reinterpret_cast<const uint8_t*>(x + 1), x->count);
}
// The record holds a whole block, and its length comes from the running block size, not from the
// record. The redo stream can therefore be walked correctly only with the block size it was
// written with.
uint32_t copy_blk(const XItem*) { return sizeof(XBlkCopy) + static_cast<uint32_t>(g_blk_size) + XBLK_COPY_TRAILER; }
// Two variable parts, n and len, follow the fixed struct, and both must be counted. The insert and
// delete undo items of B-tree and bitmap indexes all use this rule, so a change to UBtIdxEntry
// affects four table rows.
uint32_t u_btidx_entry(const XItem* r) {
  const auto* x = reinterpret_cast<const UBtIdxEntry*>(r);
  return sizeof(UBtIdxEntry) + x->n + x->len;
}
// One variable part only; the insert and delete items of full-text indexes share it.
uint32_t u_ftidx_entry(const XItem* r) { return sizeof(UFtIdxEntry) + reinterpret_cast<const UFtIdxEntry*>(r)->len; }
// Counts a trailer besides the old row image, as the redo rule for heap rows does, but with the
// undo format's own constant.
uint32_t u_heap_replace(const XItem* r) {
  return sizeof(UHeapReplace) + UHEAP_REPLACE_TRAILER + reinterpret_cast<const UHeapReplace*>(r)->len;
}
// The old columns use the same entry format as the redo record, so entries_len serves both. A
// change to that format has to be made on the redo and undo sides together.
uint32_t u_part_update(const XItem* r) {
  const auto* x = reinterpret_cast<const UPartUpdate*>(r);
  return sizeof(UPartUpdate) + UPART_UPDATE_TRAILER + entries_len(reinterpret_cast<const uint8_t*>(x + 1), x->count);
}
// Index-organised items: their own bytes, then the key tail.
uint32_t u_iot_update(const XItem* r) {
  // The item's own part is both the first share of the length and the offset at which the key tail
  // begins. It is built from UNDO_IOT_UPDATE_EXTRA, not sizeof, so the constant must match where
  // the row bytes really start.
  uint32_t own = UNDO_IOT_UPDATE_EXTRA + reinterpret_cast<const UndoIotUpdate*>(r)->len;
  // The tail's length is worked out from the tail itself, so the item must be present up to there;
  // a copy of the header alone is not enough.
  return own + iot_undo_tail_len(reinterpret_cast<const uint8_t*>(r) + own);
}
// For items with a fixed own part the tail begins straight after the struct, so sizeof(T) is its
// offset as well as its share of the length. T must therefore be the exact struct the item was
// written with.
template <class T>
uint32_t u_iot_tailed(const XItem* r) {
  return sizeof(T) + iot_undo_tail_len(reinterpret_cast<const uint8_t*>(r) + sizeof(T));
}
// Every index entry takes 8 bytes, so a record with count 3 is sizeof(XLobIdx) + 24 long.
uint32_t lob_idx(const XItem* r) {
  return sizeof(XLobIdx) + 8u * static_cast<uint32_t>(reinterpret_cast<const XLobIdx*>(r)->count);
}
uint32_t lob_data(const XItem* r) {
  // Read as unsigned 16 bits for the same reason as in piece: a chunk longer than 32767 bytes must
  // not turn negative.
  return sizeof(XLobData) + static_cast<uint16_t>(reinterpret_cast<const XLobData*>(r)->len);
}
uint32_t u_lob_data(const XItem* r) {
  // The undo item repeats the redo rule with its own struct, so the old bytes may be as long as
  // the new ones.
  return sizeof(UndoLobData) + static_cast<uint16_t>(reinterpret_cast<const UndoLobData*>(r)->len);
}
// Types of owners not built yet: a base plus one or two u16 length fields.
template <uint32_t Base, int Off>
uint32_t plus_u16(const XItem* r) {
  // Base covers the fixed part, and Off locates the length from the start of the record. With
  // plus_u16<32, 24>, a value of 100 at byte 24 gives 132.
  return Base + field<uint16_t>(r, Off);
}
// For records with two variable parts, each with its own length field. With plus_two_u16<28, 20,
// 22>, the values 10 at byte 20 and 6 at byte 22 give 28 + 10 + 6 = 44.
template <uint32_t Base, int Off1, int Off2>
uint32_t plus_two_u16(const XItem* r) {
  return Base + field<uint16_t>(r, Off1) + field<uint16_t>(r, Off2);
}
// Here the two length fields are 32 bits wide, at bytes 20 and 24, and the sum is cut to its low
// 16 bits. Values of 100 and 50 give 182; the answer never exceeds 65535.
uint32_t ft_root(const XItem* r) { return (32u + field<uint32_t>(r, 20) + field<uint32_t>(r, 24)) & 0xFFFF; }
// Same 16-bit result as ft_root, but with a single 32-bit length at byte 24.
uint32_t ft_insert_row(const XItem* r) { return (32u + field<uint32_t>(r, 24)) & 0xFFFF; }

using K = RedoReplay;
// A row that passes it must also have a size function, since group registration asks the table for
// the length; bad_redo_type checks this.
constexpr bool G = true;  // travels in groups

// In type order; numbers 5, 9, 17, 81 and 95-99 are not used.
const RedoType kTypes[] = {
    {XT_INIT_BMP_BLK, "INIT_BMP_BLK", K::ROUTINE, redo_init_bmp_blk, fixed<XInitBmpBlk>, false,
     "bitmap block formatted"},
    {XT_ALLOC_CHUNK, "ALLOC_CHUNK", K::ROUTINE, redo_alloc_chunk, fixed<XAllocChunk>, false, "chunk taken"},
    {XT_FREE_CHUNK, "FREE_CHUNK", K::ROUTINE, redo_free_chunk, fixed<XFreeChunk>, false, "chunk given back"},
    {XT_APPEND_CHUNK, "APPEND_CHUNK", K::ROUTINE, redo_append_chunk, fixed<XAppendChunk>, false,
     "bitmap covers new chunks"},
    {XT_APPEND_SPACE, "APPEND_SPACE", K::ROUTINE, redo_append_space, fixed<XAppendSpace>, false, "datafile grew"},
    {XT_CRE_GSTORE, "CRE_GSTORE", K::ROUTINE, redo_cre_gstore, gstore_images<2>, G, "global store created"},
    {XT_APPEND_GSTORE, "APPEND_GSTORE", K::ROUTINE, redo_append_gstore, gstore_images<4>, G, "global store appended"},
    {XT_SAVE_GSTORE, "SAVE_GSTORE", K::ROUTINE, redo_save_gstore, gstore_images<1>, false, "global-store record"},
    {XT_SAVE_GSTORE2, "SAVE_GSTORE2", K::ROUTINE, redo_save_gstore2, gstore_images<2>, false, "two global-store records"},
    {XT_CRE_STORE, "CRE_STORE", K::ROUTINE, redo_cre_store, store_images<2>, G, "store created from the free list"},
    {XT_ZERO_STORE, "ZERO_STORE", K::ROUTINE, redo_zero_store, fixed<XZeroStore>, G, "store emptied"},
    {XT_STORE_INFO1, "STORE_INFO1", K::ROUTINE, redo_store_info1, store_images<1>, G, "store record"},
    {XT_STORE_INFO2, "STORE_INFO2", K::ROUTINE, redo_store_info2, store_images<2>, G, "two store records"},
    {XT_STORE_INFO3, "STORE_INFO3", K::ROUTINE, redo_store_info3, store_images<3>, G, "three store records"},
    {XT_STORE_LSN, "STORE_LSN", K::ROUTINE, redo_store_lsn, fixed<XStoreLsn>, G, "store counters at a checkpoint"},
    {XT_COPY_BLK, "COPY_BLK", K::ROUTINE, redo_copy_blk, copy_blk, false, "block copied"},
    {XT_NEW_HEAP_BLK, "NEW_HEAP_BLK", K::ROUTINE, redo_new_heap_blk, fixed<XNewHeapBlk>, false, "heap block opened"},
    {XT_BLK_LINK0, "BLK_LINK0", K::ROUTINE, redo_blk_link0, fixed<XBlkLink>, false, "heap block formatted with a link"},
    {XT_BLK_LINK, "BLK_LINK", K::ROUTINE, redo_blk_link, fixed<XBlkLink>, false, "heap block link"},
    {XT_INSERT, "INSERT", K::ROUTINE, redo_insert, tup, false, "heap row inserted"},
    {XT_INSERT_OV, "INSERT_OV", K::ROUTINE, redo_insert_ov, piece, false, "overflow piece inserted"},
    {XT_REPLACE_TUP, "REPLACE_TUP", K::ROUTINE, redo_replace_tup, tup, false, "heap row replaced"},
    {XT_PART_UPDATE, "PART_UPDATE", K::ROUTINE, redo_part_update, part_update, false, "heap row columns updated"},
    {XT_HEAP_MKDEL, "HEAP_MKDEL", K::ROUTINE, redo_heap_mkdel, fixed<XHeapMark>, false, "heap row delete-marked"},
    {XT_REPLACE_OV, "REPLACE_OV", K::ROUTINE, redo_replace_ov, piece, false, "overflow piece replaced"},
    {XT_HEAP_UNDEL, "HEAP_UNDEL", K::ROUTINE, redo_heap_undel, fixed<XHeapMark>, false, "heap row mark cleared"},
    {XT_SET_SEQ_VAL, "SET_SEQ_VAL", K::ROUTINE, redo_set_seq_val, fixed<XSeqVal>, false, "sequence value"},
    {XT_INIT_OV_STORE, "INIT_OV_STORE", K::ROUTINE, redo_init_ov_store, fixed<XInitOvStore>, false,
     "overflow chunk formatted"},
    {XT_APPEND_OV, "APPEND_OV", K::ROUTINE, redo_append_ov, fixed<XAppendOv>, false, "overflow block handed out"},
    {XT_DEL_OV, "DEL_OV", K::ROUTINE, redo_del_ov, fixed<XDelOv>, false, "overflow piece deleted"},
    {XT_FREE_OV_BLK, "FREE_OV_BLK", K::ROUTINE, redo_free_ov_blk, fixed<XFreeOvBlk>, false, "overflow block freed"},
    {XT_INIT_LOB_BMP, "INIT_LOB_BMP", K::ROUTINE, redo_init_lob_bmp, fixed<XInitLobBmp>, false,
     "large-object bitmap formatted"},
    {XT_INIT_LOB_META, "INIT_LOB_META", K::ROUTINE, redo_init_lob_meta, fixed<XInitLobMeta>, false,
     "large-object index page formatted"},
    {XT_ALLOC_LOB, "ALLOC_LOB", K::ROUTINE, redo_alloc_lob, fixed<XAllocLob>, false, "large-object bitmap byte"},
    {XT_SET_LOB_CTL, "SET_LOB_CTL", K::ROUTINE, redo_set_lob_ctl, fixed<XLobCtl>, false, "large-object control"},
    {XT_SET_LOB_IDX, "SET_LOB_IDX", K::ROUTINE, redo_set_lob_idx, lob_idx, false, "large-object index entries"},
    {XT_LOB_DATA, "LOB_DATA", K::ROUTINE, redo_lob_data, lob_data, false, "large-object data"},
    {XT_BTLET_INIT, "BTLET_INIT", K::ROUTINE, redo_btlet_init, fixed<XBtInit>, false, "B-tree created"},
    {XT_BTLET_ROOT, "BTLET_ROOT", K::ROUTINE, redo_btlet_root, plus_two_u16<28, 20, 22>, G, "B-tree root"},
    {XT_BTLET_INSERT, "BTLET_INSERT", K::ROUTINE, redo_btlet_insert, plus_u16<32, 24>, G, "B-tree key inserted"},
    {XT_BTLET_SPLIT1, "BTLET_SPLIT1", K::ROUTINE, redo_btlet_split1, bytes<28>, G, "B-tree split, first half"},
    {XT_BTLET_SPLIT2, "BTLET_SPLIT2", K::ROUTINE, redo_btlet_split2, plus_two_u16<32, 22, 24>, G, "B-tree split, second half"},
    {XT_BTLET_DEL, "BTLET_DEL", K::ROUTINE, redo_btlet_del, bytes<24>, G, "B-tree key deleted"},
    {XT_IOT_INIT, "IOT_INIT", K::ROUTINE, redo_iot_init, fixed<XIotInit>, false, "index-organised table created"},
    {XT_IOT_NEW_ROOT, "IOT_NEW_ROOT", K::ROUTINE, redo_iot_root, plus_two_u16<36, 28, 30>, G, "IOT root"},
    {XT_IOT_INSERT, "IOT_INSERT", K::ROUTINE, redo_iot_insert, plus_u16<32, 24>, G, "IOT row inserted"},
    {XT_IOT_SPLIT_CUT, "IOT_SPLIT_CUT", K::ROUTINE, redo_iot_split1, bytes<28>, G, "IOT split, cut"},
    {XT_IOT_SPLIT_PAGE, "IOT_SPLIT_PAGE", K::ROUTINE, redo_iot_split2, plus_two_u16<32, 22, 24>, G, "IOT split, page"},
    {XT_IOT_MARK_DEL, "IOT_MARK_DEL", K::ROUTINE, redo_iot_mark_del, fixed<XIotMkDel>, false, "IOT row delete-marked"},
    {XT_IOT_DEL, "IOT_DEL", K::ROUTINE, redo_iot_del, fixed<XIotSlot>, false, "IOT row deleted"},
    {XT_IOT_UNDEL, "IOT_UNDEL", K::ROUTINE, redo_iot_undel, fixed<XIotSlot>, false, "IOT row mark cleared"},
    {XT_IOT_UPDATE, "IOT_UPDATE", K::ROUTINE, redo_iot_update, plus_u16<32, 24>, false, "IOT row updated"},
    {XT_RTREE_INIT, "RTREE_INIT", K::ROUTINE, redo_rtree_init, fixed<XRtInit>, false, "R-tree created"},
    {XT_RTREE_ROOT, "RTREE_ROOT", K::ROUTINE, redo_rtree_root, fixed<XRtRoot>, G, "R-tree root"},
    {XT_RTREE_SET_BOUND, "RTREE_SET_BOUND", K::ROUTINE, redo_rtree_set_bound, fixed<XRtBound>, G, "R-tree bound"},
    {XT_RTREE_PROW_INSERT, "RTREE_PROW_INSERT", K::ROUTINE, redo_rtree_prow_insert, fixed<XRtNLInsert>, G,
     "R-tree parent entry"},
    {XT_RTREE_INSERT, "RTREE_INSERT", K::ROUTINE, redo_rtree_insert, fixed<XRtInsert>, false, "R-tree entry inserted"},
    {XT_RTREE_SPLIT, "RTREE_SPLIT", K::ROUTINE, redo_rtree_split, xrt_split_len, G, "R-tree split"},
    {XT_RTREE_DEL, "RTREE_DEL", K::ROUTINE, redo_rtree_del, fixed<XRtDel>, false, "R-tree entry deleted"},
    {XT_FT_NEW_INIT, "FT_NEW_INIT", K::ROUTINE, redo_ft_new_init, fixed<XFtInit>, false, "full-text index created"},
    {XT_FT_ROOT, "FT_ROOT", K::ROUTINE, redo_ft_root, ft_root, G, "full-text root"},
    {XT_FT_INSERT_ROW, "FT_INSERT_ROW", K::ROUTINE, redo_ft_insert_row, ft_insert_row, G, "full-text row"},
    {XT_FTLET_SPLIT1, "FTLET_SPLIT1", K::ROUTINE, redo_ftlet_split1, fixed<XFtSplit1>, G,
     "full-text split, first half"},
    {XT_FTLET_SPLIT2, "FTLET_SPLIT2", K::ROUTINE, redo_ftlet_split2, plus_two_u16<32, 22, 24>, G,
     "full-text split, second half"},
    {XT_FT_APPEND_ITEM, "FT_APPEND_ITEM", K::ROUTINE, redo_ft_append_item, fixed<XFtItem>, false,
     "full-text item appended"},
    {XT_FT_INSERT_ITEM, "FT_INSERT_ITEM", K::ROUTINE, redo_ft_insert_item, fixed<XFtItem>, false,
     "full-text item inserted"},
    {XT_FTLET_DEL_ITEM, "FTLET_DEL_ITEM", K::ROUTINE, redo_ftlet_del_item, fixed<XFtDelItem>, false,
     "full-text item deleted"},
    {XT_BMP_INIT, "BMP_INIT", K::ROUTINE, redo_bmp_init, fixed<XBmpInit>, G, "bitmap index created"},
    {XT_BMP_ROOT, "BMP_ROOT", K::ROUTINE, redo_bmp_root, plus_two_u16<28, 20, 22>, G, "bitmap index root"},
    {XT_BMPLET_INSERT, "BMPLET_INSERT", K::ROUTINE, redo_bmplet_insert, plus_u16<32, 24>, G, "bitmap index key"},
    {XT_BMPLET_SPLIT1, "BMPLET_SPLIT1", K::ROUTINE, redo_bmplet_split1, bytes<28>, G,
     "bitmap index split, first half"},
    {XT_BMPLET_SPLIT2, "BMPLET_SPLIT2", K::ROUTINE, redo_bmplet_split2, plus_two_u16<32, 22, 24>, G,
     "bitmap index split, second half"},
    {XT_BMP_SET_BIT, "BMP_SET_BIT", K::ROUTINE, redo_bmp_set_bit, fixed<XBmpBit>, G, "bitmap bit set"},
    {XT_BMP_CLR_BIT, "BMP_CLR_BIT", K::ROUTINE, redo_bmp_clr_bit, fixed<XBmpBit>, G, "bitmap bit cleared"},
    {XT_SET_ROW_NUM, "SET_ROW_NUM", K::ROUTINE, redo_set_row_num, fixed<XSetRowNum>, false, "store row count"},
    {XT_VACUUM_BLK, "VACUUM_BLK", K::ROUTINE, redo_vacuum_blk, fixed<XVacuumBlk>, false,
     "deleted heap rows removed"},
    {XT_TRANS_BEGIN, "TRANS_BEGIN", K::RECOVERY, nullptr, fixed<XTransBegin>, false, "transaction's first change"},
    {XT_COMMIT, "COMMIT", K::RECOVERY, nullptr, fixed<XCommit>, false, "transaction committed"},
    {XT_BTLET_SET_POS, "BTLET_SET_POS", K::ROUTINE, redo_btlet_set_pos, fixed<XBtSetPos>, G,
     "B-tree entry marked gone or back"},
    {XT_REC_ID, "REC_ID", K::REGISTERED, nullptr, bytes<XREC_ID_SIZE>, false, "record id"},
    {XT_GROUP_HEAD, "GROUP_HEAD", K::RECOVERY, nullptr, fixed<XGroupMark>, false, "group begins"},
    {XT_GROUP_TAIL, "GROUP_TAIL", K::RECOVERY, nullptr, fixed<XGroupMark>, false, "group ends"},
    {XT_ALLOC_UNDO_HEAD, "ALLOC_UNDO_HEAD", K::ROUTINE, redo_alloc_undo_head, fixed<XAllocUndoHead>, false,
     "undo head taken"},
    {XT_FREE_UNDO_HEAD, "FREE_UNDO_HEAD", K::ROUTINE, redo_free_undo_head, fixed<XFreeUndoHead>, false,
     "undo head freed"},
    {XT_SET_UNDO_HEAD, "SET_UNDO_HEAD", K::ROUTINE, redo_set_undo_head, fixed<XSetUndoHead>, false, "undo head set"},
    {XT_RESET_UNDO_HEAD, "RESET_UNDO_HEAD", K::ROUTINE, redo_reset_undo_head, fixed<XResetUndoHead>, false,
     "undo head cleared"},
    {XT_APPEND_UNIT, "APPEND_UNIT", K::ROUTINE, redo_append_unit, fixed<XAppendUnit>, false, "undo units added"},
    {XT_ALLOC_UNDO_UNIT, "ALLOC_UNDO_UNIT", K::ROUTINE, redo_alloc_undo_unit, fixed<XAllocUndoUnit>, false,
     "undo unit taken"},
    {XT_FREE_UNDO_UNIT, "FREE_UNDO_UNIT", K::ROUTINE, redo_free_undo_unit, fixed<XFreeUndoUnit>, false,
     "undo unit freed"},
    {XT_TRUNC_UNDO_UNIT, "TRUNC_UNDO_UNIT", K::ROUTINE, redo_trunc_undo_unit, fixed<XTruncUndoUnit>, false,
     "undo unit cut"},
    {XT_UNDO_BLK_LINK, "UNDO_BLK_LINK", K::ROUTINE, redo_undo_blk_link, fixed<XUndoBlkLink>, false,
     "undo block link"},
    {XT_UNDO_DATA, "UNDO_DATA", K::ROUTINE, redo_undo_data, undo_data, false, "undo items written"},
    {UT_PIECE, "UNDO_PIECE", K::RECOVERY, nullptr, nullptr, false, "piece of a cut undo item (undo blocks only)"},
    {UT_CMD_BEGIN, "UNDO_CMD_BEGIN", K::RECOVERY, nullptr, fixed<UndoItem>, false, "command begins"},
    {UT_SAVEPOINT, "UNDO_SAVEPOINT", K::RECOVERY, nullptr, fixed<UndoItem>, false, "savepoint"},
    {UT_NEW_GSTOS, "UNDO_NEW_GSTOS", K::RECOVERY, nullptr, fixed<UNewGStos>, false, "global stores created"},
    {UT_HEAP_INSERT, "UNDO_HEAP_INSERT", K::RECOVERY, nullptr, fixed<UHeapInsert>, false, "heap row inserted"},
    {UT_HEAP_REPLACE, "UNDO_HEAP_REPLACE", K::RECOVERY, nullptr, u_heap_replace, false, "heap row's old image"},
    {UT_PART_UPDATE, "UNDO_PART_UPDATE", K::RECOVERY, nullptr, u_part_update, false, "heap row's old columns"},
    {UT_HEAP_DEL, "UNDO_HEAP_DEL", K::RECOVERY, nullptr, fixed<UHeapDel>, false, "heap row delete-marked"},
    {UT_LOB_CTL, "UNDO_LOB_CTL", K::RECOVERY, nullptr, fixed<UndoLobCtl>, false, "large-object control's old head"},
    {UT_LOB_DATA, "UNDO_LOB_DATA", K::RECOVERY, nullptr, u_lob_data, false, "large-object data's old bytes"},
    {UT_IOT_INSERT, "UNDO_IOT_INSERT", K::RECOVERY, nullptr, u_iot_tailed<UndoIotInsert>, false, "IOT row inserted"},
    {UT_IOT_UPDATE, "UNDO_IOT_UPDATE", K::RECOVERY, nullptr, u_iot_update, false, "IOT row's old image"},
    {UT_IOT_DEL, "UNDO_IOT_DEL", K::RECOVERY, nullptr, u_iot_tailed<UndoIotDel>, false, "IOT row delete-marked"},
    {UT_OPEN_OBJ, "UNDO_OPEN_OBJ", K::RECOVERY, nullptr, bytes<UNDO_OPEN_OBJ_SIZE>, false, "object opened"},
    {UT_BTIDX_INSERT, "UNDO_BTIDX_INSERT", K::RECOVERY, nullptr, u_btidx_entry, false, "index entry inserted"},
    {UT_BTIDX_DEL, "UNDO_BTIDX_DEL", K::RECOVERY, nullptr, u_btidx_entry, false, "index entry removed"},
    {UT_BMPIDX_INSERT, "UNDO_BMPIDX_INSERT", K::RECOVERY, nullptr, u_btidx_entry, false, "bitmap index bit set"},
    {UT_BMPIDX_DEL, "UNDO_BMPIDX_DEL", K::RECOVERY, nullptr, u_btidx_entry, false, "bitmap index bit cleared"},
    {UT_FTIDX_INSERT, "UNDO_FTIDX_INSERT", K::RECOVERY, nullptr, u_ftidx_entry, false, "full-text item inserted"},
    {UT_FTIDX_DEL, "UNDO_FTIDX_DEL", K::RECOVERY, nullptr, u_ftidx_entry, false, "full-text item removed"},
    {UT_RTIDX_INSERT, "UNDO_RTIDX_INSERT", K::RECOVERY, nullptr, fixed<URtIdxEntry>, false, "R-tree entry inserted"},
};
// Taken from the array itself, so adding or removing a row needs no second edit.
constexpr int kTypeCount = static_cast<int>(sizeof kTypes / sizeof kTypes[0]);

// Row index by type number; -1 for unused numbers.
const std::array<int16_t, XT_TYPE_NUM>& index_of_types() {
  // Built on the first call and then shared; C++ makes the initialisation of a local static run
  // once even when several threads arrive together. Later calls only read it.
  static const std::array<int16_t, XT_TYPE_NUM> idx = [] {
    std::array<int16_t, XT_TYPE_NUM> a;
    // Zero cannot mark an unused number, because 0 is the index of the first row.
    a.fill(-1);
    // The range test keeps a wrong type number from writing outside the array. If two rows had the
    // same type, the later one would win here; bad_redo_type reports such a table.
    for (int i = 0; i < kTypeCount; i++)
      if (kTypes[i].type >= 0 && kTypes[i].type < XT_TYPE_NUM) a[kTypes[i].type] = static_cast<int16_t>(i);
    return a;
  }();
  return idx;
}

}  // namespace

// Finds the row through the index array instead of searching the table. Null comes back in two
// cases: the number is outside 0..XT_TYPE_NUM - 1, or it is inside but has no row. The result
// points into the static table, so it stays valid and must not be freed.
const RedoType* redo_type(int type) {
  // Must precede the lookup, because std::array's operator[] does not check its index.
  if (type < 0 || type >= XT_TYPE_NUM) return nullptr;
  int i = index_of_types()[type];
  return i < 0 ? nullptr : &kTypes[i];
}

// Hands out the table itself, not a copy; count is always set, and valid indexes run from 0 to
// count - 1.
const RedoType* redo_types(int& count) {
  count = kTypeCount;
  return kTypes;
}

// Walks the rows directly, not through redo_type, so rows that the index would skip or hide, such
// as an out-of-range or repeated type, are still seen. It stops at the first bad row, so a table
// with several faults shows them one run at a time.
const RedoType* bad_redo_type() {
  for (int i = 0; i < kTypeCount; i++) {
    const RedoType& t = kTypes[i];
    // The strict comparison rejects duplicates as well as wrong order: with types 4, 6, 6 the
    // third row is the one reported. For the first row, i == 0 ends the test before kTypes[-1]
    // could be read.
    bool ordered = t.type >= 0 && t.type < XT_TYPE_NUM && (i == 0 || kTypes[i - 1].type < t.type);
    // Comparing the two truths checks both directions: a ROUTINE row without a replay function
    // fails, and so does a row of another kind that has one.
    bool routine_ok = (t.kind == RedoReplay::ROUTINE) == (t.replay != nullptr);
    // A missing size function is an error only for types that travel in groups. UNDO_PIECE has
    // none and still passes.
    bool group_ok = !t.in_group || t.size;
    // The installed routine is looked up only for REGISTERED rows, REC_ID being the one in this
    // table. The answer depends on the moment of the call: before the owner has registered, the
    // row counts as bad.
    bool installed = t.kind != RedoReplay::REGISTERED || redo_applier(t.type);
    if (!ordered || !routine_ok || !group_ok || !installed || !t.name || !*t.name) return &t;
  }
  return nullptr;
}

// Has to run after the owners of REGISTERED types have installed their routines, or a sound table
// is refused. It does nothing when all rows pass.
void check_redo_types() {
  const RedoType* t = bad_redo_type();
  if (!t) return;
  // Logged before the raise, because the error code alone does not say which type failed. The same
  // text serves every failed test, a wrong order included. A null name is replaced by an empty
  // string, since %s must not be given a null pointer.
  reg_sys_event("SYS_START", "SYSTEM", "", "redo record type %d (%s) has no replay routine or a bad table row",
                t->type, t->name ? t->name : "");
  qv_raise(ERR_SYSEX, err::NO_SUPPORT);
}

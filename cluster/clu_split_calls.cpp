// Tablet split calls (see clu_split_calls.h): one writer and one reader per
// body, the clients the storage layer reaches through g_remote, and the
// servers, which run the storage layer's split on this node.
#include "cluster/clu_split_calls.h"

#include "cluster/clu_build_pipes.h"
#include "cluster/clu_iot_build.h"

#include "cluster/clu_rfc.h"
#include "cluster/clu_row_calls.h"
#include "cluster/clu_tablet_calls.h"
#include "cluster/listener_reg.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/btree_index.h"
#include "storage/btree_page.h"
#include "text/charset.h"

namespace {


// Carries the two remote steps of a tablet split, for five tablet families. The clients in
// namespace clu fill an ask record, write it with a put_ function and call the other node; the
// templated handlers read it with the matching get_ function, open a TabletServeScope and run
// sys_split_let or split_let_here. The first call answers with an empty body, the second with the
// descriptor split_let_here returned. The family selects both the call code and the body form, so
// client and handler must agree on it for each code.
void expect_end(const BodyReader& in) {
  if (in.left() != 0) refuse_row_call();
}

// B-tree, bitmap and index-organised tablets compare keys: their bodies
// carry the key description.
bool keyed(LetFamily f) { return f == LetFamily::btree || f == LetFamily::bitmap || f == LetFamily::iot; }

struct SplitCodes {
  int16_t sys, split;
};
// By LetFamily: btree, bitmap, iot, fulltext, rtree.
constexpr SplitCodes SPLIT_CODES[] = {
    {RFC_SYS_SPLIT_BTLET, RFC_SPLIT_BTLET}, {RFC_SYS_SPLIT_BMPLET, RFC_SPLIT_BMPLET},
    {RFC_SYS_SPLIT_IOTLET, RFC_SPLIT_IOTLET}, {RFC_SYS_SPLIT_FTLET, RFC_SPLIT_FTLET},
    {RFC_SYS_SPLIT_RTLET, RFC_SPLIT_RTLET},
};

// i32 n and the block of n key types.
void put_key_types(BodyWriter& w, const std::vector<uint8_t>& types) {
  // The count travels twice, as this i32 and as the u16 length of the data block: three key types
  // take 4 + 2 + 3 = 9 bytes. An empty list is written as count 0, which get_key_types refuses, so
  // a keyed family needs at least one type.
  w.put_i4(static_cast<int32_t>(types.size()));
  w.put_data(types.data(), static_cast<uint32_t>(types.size()));
}
std::vector<uint8_t> get_key_types(BodyReader& in) {
  int32_t n = in.i4();
  // The range is tested before the u16 block length is read, and the two counts must agree. The
  // tests run left to right, so the ui2 call also moves the reader on to the type bytes.
  if (n < 1 || n > SPLIT_KEY_MAX || in.ui2() != n) refuse_row_call();
  const unsigned char* t = in.take(static_cast<size_t>(n));
  return std::vector<uint8_t>(t, t + n);
}

// A record of a new half: a global store in use.
GStore get_half(BodyReader& in) {
  GStore r;
  // The record crosses as raw bytes, so both nodes must have the same GStore layout.
  in.get_any(&r, sizeof r);
  if (r.gsto_no == 0 || !gsto_in_use(r)) refuse_row_call();
  return r;
}

// Families without a key description have an empty list; they pass count 0 and a null pointer to
// the storage layer.
const uint8_t* types_or_null(const std::vector<uint8_t>& t) { return t.empty() ? nullptr : t.data(); }

// ---- Servers

template <LetFamily F>
void on_sys_split(uint16_t, BodyReader& in, BodyWriter&) {
  SysSplitAsk a = get_sys_split(in, F);
  // Another master serves the group now: the requester asks again.
  if (serving_master(gsto_group(a.gsto, gsto_grp_num())) != my_node_id()) qv_raise(ERR_ERROR, err::NODE_FAILED);
  // This body carries no character set, so the scope is opened with 0, unlike the one in
  // on_split_let.
  TabletServeScope scope(0);
  sys_split_let(F, static_cast<uint32_t>(a.db), static_cast<uint32_t>(a.table), static_cast<uint32_t>(a.index),
                a.parti, a.head, a.gsto, a.version, a.copies, static_cast<int>(a.types.size()),
                types_or_null(a.types));
}

template <LetFamily F>
void on_split_let(uint16_t, BodyReader& in, BodyWriter& out) {
  SplitLetAsk a = get_split_let(in, F);
  TabletServeScope scope(a.cs_id);
  void* d = split_let_here(F, a.store, a.first, a.second, static_cast<int>(a.types.size()), types_or_null(a.types));
  try {
    put_split_answer(out, F, d);
  } catch (...) {
    // put_split_answer can raise, for one when a family other than B-tree has no descriptor; d is
    // owned here and has to be released on that path too.
    mc_free(d);
    throw;
  }
  mc_free(d);
}

}  // namespace

// The enum value is the row number, so SPLIT_CODES must keep the order of LetFamily and gain a row
// with each new family.
int16_t sys_split_code(LetFamily family) { return SPLIT_CODES[static_cast<int>(family)].sys; }
int16_t split_let_code(LetFamily family) { return SPLIT_CODES[static_cast<int>(family)].split; }

void put_sys_split(BodyWriter& w, LetFamily family, const SysSplitAsk& a) {
  w.put_i4(a.db);
  w.put_i4(a.table);
  w.put_i4(a.index);
  w.put_i4(a.parti);
  w.put_ui4(a.head);
  w.put_ui4(a.gsto);
  w.put_ui4(a.version);
  w.put_i4(a.copies);
  if (keyed(family)) put_key_types(w, a.types);
}

SysSplitAsk get_sys_split(BodyReader& in, LetFamily family) {
  SysSplitAsk a;
  a.db = in.i4();
  a.table = in.i4();
  a.index = in.i4();
  a.parti = in.i4();
  a.head = in.ui4();
  a.gsto = in.ui4();
  a.version = in.ui4();
  a.copies = in.i4();
  if (keyed(family)) a.types = get_key_types(in);
  expect_end(in);
  // Ranges are checked once the whole body has been read: version 0 to 15, copies 1 to 3, a
  // partition from 0 up, and neither head nor store 0. The database, table and index ids pass
  // through unchecked.
  if (a.parti < 0 || a.head == 0 || a.gsto == 0 || a.version > 15 || a.copies < 1 || a.copies > 3) refuse_row_call();
  return a;
}

void put_split_let(BodyWriter& w, LetFamily family, const SplitLetAsk& a) {
  // The bitmap form carries the character set last.
  bool cs_first = family == LetFamily::btree || family == LetFamily::iot;
  // B-tree and index-organised bodies start with the character set and bitmap bodies end with it;
  // full-text and R-tree bodies have none. get_split_let repeats this choice and must change
  // together with it.
  if (cs_first) w.put_i4(a.cs_id);
  w.put_ui4(a.store);
  w.put_any(&a.first, sizeof a.first);
  w.put_any(&a.second, sizeof a.second);
  if (keyed(family)) put_key_types(w, a.types);
  if (family == LetFamily::bitmap) w.put_i4(a.cs_id);
}

SplitLetAsk get_split_let(BodyReader& in, LetFamily family) {
  SplitLetAsk a;
  bool cs_first = family == LetFamily::btree || family == LetFamily::iot;
  if (cs_first) a.cs_id = in.i4();
  a.store = in.ui4();
  a.first = get_half(in);
  a.second = get_half(in);
  if (keyed(family)) a.types = get_key_types(in);
  if (family == LetFamily::bitmap) a.cs_id = in.i4();
  expect_end(in);
  // The two halves must be different stores. For families that send no character set, cs_id still
  // holds its initial value when it is tested here.
  if (a.store == 0 || a.cs_id < 0 || a.cs_id > CHARSET_COUNT || a.first.gsto_no == a.second.gsto_no) refuse_row_call();
  return a;
}

void put_split_answer(BodyWriter& w, LetFamily family, const void* desc) {
  if (family == LetFamily::btree) {
    // Only a B-tree split may answer without a descriptor: a length of 0 with nothing behind it
    // says so, and the reader turns it back into null.
    if (!desc) {
      w.put_i4(0);
      return;
    }
    w.put_i4(let_desc_len(LetKind::btree, desc, MAX_IROW_LEN + BTLET_FORM.offs_at));
  } else if (!desc) {
    // The other forms have no length field to express a missing descriptor, so null becomes an
    // error for the requester.
    qv_raise(ERR_ERROR, err::BLK_ERROR);
  }
  put_let(w, family, desc);
}

void* get_split_answer(BodyReader& in, LetFamily family) {
  // -1 stands for the families that send no length and skips the comparison below.
  int32_t len = -1;
  if (family == LetFamily::btree) {
    len = in.i4();
    if (len == 0) {
      expect_end(in);
      return nullptr;
    }
  }
  void* d = get_let(in, family);
  // For a B-tree the length sent must equal the one computed from the descriptor just read. d is
  // already allocated here, so it is freed before the refusal is raised; on success it passes to
  // the caller, who releases it with mc_free.
  if ((len >= 0 && len != let_desc_len(LetKind::btree, d, len)) || in.left() != 0) {
    mc_free(d);
    refuse_row_call();
  }
  return d;
}

namespace clu {

void rfc_sys_split_let(LetFamily family, uint16_t master, uint32_t db, uint32_t table, uint32_t index, int slot,
                       uint32_t head, uint32_t g, uint32_t gen, int copies, int n, const uint8_t* types) {
  // Filled by position: slot becomes parti, g becomes gsto and gen becomes version.
  SysSplitAsk a{static_cast<int32_t>(db), static_cast<int32_t>(table), static_cast<int32_t>(index), slot, head, g,
                gen, copies, {}};
  // types is read only for a keyed family with n above 0, so other callers may pass null.
  if (keyed(family) && n > 0) a.types.assign(types, types + n);
  RfcCall c(master, sys_split_code(family));
  put_sys_split(c.args(), family, a);
  c.call();
}

void* rfc_split_let(LetFamily family, uint16_t node, uint32_t store, const GStore& first, const GStore& second, int n,
                    const uint8_t* types) {
  // The caller's character set goes along so that the serving node opens its scope with it rather
  // than with one of its own.
  SplitLetAsk a{caller_cs_id(), store, first, second, {}};
  if (keyed(family) && n > 0) a.types.assign(types, types + n);
  RfcCall c(node, split_let_code(family));
  put_split_let(c.args(), family, a);
  return get_split_answer(c.call(), family);
}

}  // namespace clu

void register_split_calls() {
  // Each code must get the family it has in SPLIT_CODES, because the template argument decides how
  // the body is parsed. RFC_SPLIT_BMPLET bound to the B-tree handler, for instance, would read the
  // store number as the character set.
  set_rfc_handler(RFC_SYS_SPLIT_BTLET, on_sys_split<LetFamily::btree>);
  set_rfc_handler(RFC_SYS_SPLIT_BMPLET, on_sys_split<LetFamily::bitmap>);
  set_rfc_handler(RFC_SYS_SPLIT_IOTLET, on_sys_split<LetFamily::iot>);
  set_rfc_handler(RFC_SYS_SPLIT_FTLET, on_sys_split<LetFamily::fulltext>);
  set_rfc_handler(RFC_SYS_SPLIT_RTLET, on_sys_split<LetFamily::rtree>);
  set_rfc_handler(RFC_SPLIT_BTLET, on_split_let<LetFamily::btree>);
  set_rfc_handler(RFC_SPLIT_BMPLET, on_split_let<LetFamily::bitmap>);
  set_rfc_handler(RFC_SPLIT_IOTLET, on_split_let<LetFamily::iot>);
  set_rfc_handler(RFC_SPLIT_FTLET, on_split_let<LetFamily::fulltext>);
  set_rfc_handler(RFC_SPLIT_RTLET, on_split_let<LetFamily::rtree>);
  // The halves whose major copy is on another node are streamed there.
  register_build_pipes();
  register_iot_build_pipe();
}

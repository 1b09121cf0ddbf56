// The index builds' source-scan hook and the rule by which a build takes or
// leaves a row the scan returns (see table_source.h).
#include "storage/table_source.h"

#include "server/thd.h"
#include "storage/trans_hooks.h"

TableSourceOps g_table_source = {};

bool build_takes_row(const SourceRow& r) {
  if (!r.deleted) return true;
  const TransCtl* me = curr_thd()->curr_trans;
  if (me && r.writer == trans_id(me)) return false;
  uint64_t t = r.writer;
  if (!(act_trans_masks[(t % (uint64_t{TRANS_MASK_BYTES} * 8)) / 8] & (1u << (t % 8)))) return false;
  return get_trans_ctl(t) != nullptr;
}

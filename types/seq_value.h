// Sequence values for the NEXTVAL and CURRVAL functions, by database and
// sequence id: the sequence catalog fills g_seq_values when it registers.
// Until then no sequence is found. Both may raise the sequence's errors.
#pragma once

#include <cstdint>

struct SeqValueHooks {
  // The sequence's next value, also kept as the session's current value;
  // false when the ids name no sequence.
  bool (*next)(int32_t db, int32_t seq_id, int64_t& out);
  // The value NEXTVAL last gave the session; false when it gave none.
  bool (*curr)(int32_t db, int32_t seq_id, int64_t& out);
};
extern SeqValueHooks g_seq_values;

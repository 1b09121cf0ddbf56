// What the LOB types need of the large-object store: opening a stored object
// by id and reading from it, and loading any handle's whole content into a
// cell. Errors of the store propagate as exceptions.
#pragma once

#include <cstdint>

struct Blob;
struct QVVar;

// An open stored large object.
struct LobCtl {
  int64_t lob_id;
  uint64_t length;  // bytes of the object
};

void open_lob(LobCtl& ctl, int64_t lob_id, bool for_update);
// Copies n bytes of the open object from offset into buf.
void read_lob(LobCtl& ctl, uint32_t offset, char* buf, int n);

// Writes the whole content of a kind 34, 40, 42 or 43 handle into the cell as
// a present value (var_reserve's sizing rule) and returns its length; a null
// pointer (42, 43) or an empty stored object leaves the cell absent. Raises
// 73 when a stored object exceeds the cell limit.
uint32_t load_lob_data(const Blob* h, QVVar* cell);

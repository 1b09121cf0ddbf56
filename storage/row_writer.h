// A stored row's writer as its readers judge it: whether that transaction
// is still at work, and what a reader does when the older version it needs
// of a row is gone. Both read the active-transaction mask and look the id
// up; neither takes a latch or a lock, and neither raises.
#pragma once

#include <cstdint>

struct TransCtl;

// Whether transaction writer (a row's writer id) is still active: its bit
// is set in the active mask and its block is found.
bool row_writer_active(uint64_t writer);

// Whether reader, whose walk back to the version of a row it needs found
// the chain gone, takes the row as its writer left it instead: the reader
// reads without a snapshot (read committed) and the writer has ended since
// the reader judged the row, so what stands is what it committed (a
// rollback restores the row before its writer ends), and a committed delete
// is no row. False: the version is lost (565).
bool reader_takes_row_as_left(const TransCtl* reader, uint64_t writer);

// Formatting a new large-object tablet, for the code that creates stores of
// the large-object types (2, and 3 for temporary ones).
#pragma once

struct Store;

// Formats block 0 of the store as the page bitmap: every page of blocks 1 to
// B - 1 free, 4 * (B - 1) pages. Takes the store's rows lock (X) when the
// thread has a transaction; logs record 34 unless the store is temporary.
// No copy-state check: called while the store is created. Raises 329 at
// level 7 when block 0 cannot be latched.
void loblet_init_bmp(Store* s);

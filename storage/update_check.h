// The check of an UPDATE's new values against the table's columns before the
// heap update: NOT NULL, CHAR trimming, cutting and padding to the column,
// NUMERIC rescaling and precision, and whether the changed columns keep a
// fixed size so that the row may be overwritten in place.
#pragma once

struct Field;
struct Record;


// Normalises the cells of rec that carry the changed mark, in place, against
// fields[0..count), and gives every NULL cell its column's preset length.
// Returns true when every changed column has a fixed-size type. Raises 134
// (NULL into a NOT NULL or serial column), 1212 (NUMERIC out of range or
// longer than the column's width) and 1213 (CHAR too long, only when
// str_trunc_warning is off; otherwise the value is cut and a notice
// recorded), all at level 3. A cell's new bytes go to its own buffer
// (curr_mem()); data it pointed to elsewhere is never written.
// REQUIRES: rec->count <= count.
bool check_update_record(const Field* fields, int count, Record* rec);
// The same checks of every cell of a new row (an insert).
void check_insert_cells(const Field* fields, int count, Record* rec);

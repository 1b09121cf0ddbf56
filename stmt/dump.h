// Dumps: BACKUP TABLE / BACKUP DATABASE write a backup container of table
// definitions and row images, RESTORE TABLE / RESTORE DATABASE load one
// back. The file (backup_file.h), entries in order:
//
//   "Qova Dump File": the string "Qova Dump 11.0.0"
//   "$SYS_TABLES", "$USER_TABLES" (empty; a database dump only)
//   "<schema>.<table>" per table: the character-set name (string), the
//     table's definition (string: its CREATE TABLE text, then a CREATE
//     INDEX statement for each index no key constraint made, as a format
//     whose "%s" is the table's name and "%%" a '%'), its rows, int64 0
//   "$LABEL <schema>.<table>" after the entry of a table under a label
//     policy: the policy's name and the label column's name (strings), the
//     column's hide option (int32)
//   "$CHECKSUM": the trailer that makes the file complete
//
// A string is 'S', an int32 count and the bytes. A row is its int64 length
// R, a map of two bits per dumped column (the columns not dropped, in
// order; (n + 3) / 4 bytes; bit 2j NULL, bit 2j+1 an int32 length, else a
// uint16 one) and for each present value its length and bytes: the cell's
// internal form, or the whole content of a large object.
//
// Rights: BACKUP needs the database's backup right (168) and reads each
// table through a SELECT, so also its SELECT right; the rows of a table
// under a label policy are all read, whatever the session's label, and
// RESTORE puts them back under that policy only. RESTORE needs the
// restore right, the INSERT right on a table that exists and the CREATE
// TABLE right for one it creates. The file is verified against its trailer
// before anything is created or changed (1199, 822), and every length in a
// row is checked against the row (822).
#pragma once

struct Node;

// BACKUP (tag 743): kinds BACKUP_DATABASE and BACKUP_TABLE; other kinds
// raise 245. Raises 828 (no path), 168, 191, 1001 (a system table), 245 (a
// table kind or temporary table that is not dumped), 834 (a file that
// cannot be created, or a path refused), 996 (a path into a folder of the
// server's own files), 835 / 836 / 1199 / 822 (an
// appended file that is not a finished dump of this version), 47 (a failed
// write), and what reading the rows raises. A failure leaves any earlier
// file of that name as it was.
void exec_backup(Node* node);

// RESTORE DATABASE / RESTORE TABLE (tag 744, kinds RESTORE_DATABASE and
// RESTORE_TABLE). Each table is created (when missing) and loaded in one
// transaction, its identity counters moved past the dumped ones and the
// restored values: after a failure or a crash it is absent or complete.
// Raises 168, 839 (no such file, or a path refused), 1199, 822, 835, 841
// (another version), 1176 (no entry for the table), 279, 90 (a definition
// that is not one CREATE TABLE and CREATE INDEX statements), 191, 348
// (labelled rows for a table not under their policy), and what
// creating the table or inserting its rows raises. RESTORE DATABASE goes on
// past a table it cannot restore (notice 1305 for each) and then raises
// 1304 naming them.
void exec_restore(Node* node);

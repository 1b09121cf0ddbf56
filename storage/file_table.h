// External (file) tables: tables whose rows live in one operating-system
// file, a heap file of framed serialised rows (appended to, read back in
// order) or a text file of delimited records (read only). The descriptor
// and the heap-file frame are defined here, once, for the writer and the
// readers. User tables name their file by a logical path of the mount map,
// mapped again at every open (so a mapping or a symbolic link changed since
// creation cannot lead the file out of its folder), and the file itself is
// never opened through a symbolic link. Nothing here keeps state between
// calls; every function may raise.
#pragma once

#include <cstdint>

#include "storage/heap_block.h"
#include "storage/heap_table.h"

struct Record;
struct SRow;

constexpr uint8_t FILE_LAYOUT_HEAP = 1;
constexpr uint8_t FILE_LAYOUT_TEXT = 2;

// A Table with tab_kind 2 and file_layout set, followed by its file. Built
// in its owner's context; the strings belong to the descriptor.
struct FileTable : Table {
  char* db_path;      // logical path (user tables), mapped at each open; or null
  char* os_path;      // fixed operating-system path (the node's log tables); or null
  char* rec_delim;    // text: record delimiter, at least one byte
  char field_delim;   // text: field delimiter (the first character given)
  uint32_t file_cset; // text: character-set id of the file, 0 none
  char* bad_file;     // accepted and kept; no reader writes them
  char* discard_file;
  char* log_file;
  char* missing_text; // MISSING FIELD VALUES text, or null
};

// Heap-file frame, host byte order (little-endian): u16 L, L bytes of one
// SRow, u16 L again. A length of 0 marks the end; there is no header.
struct HeapFileFrame {
  static constexpr int LEN_BYTES = 2;
  static constexpr int MAX_ROW = 0xFFFF;
  static constexpr int overhead() { return 2 * LEN_BYTES; }
};

// The file's operating-system path in curr_mem() (mc_free it), or null when
// a logical path no longer maps inside its folder.
char* file_table_os_path(const FileTable* t);

// Opens the file with flags (O_NOFOLLOW and, where allowed, O_NOATIME
// added; mode for O_CREAT). -1 with errno set when it cannot be opened,
// when the path does not map, or when it is no regular file.
int open_file_table(const FileTable* t, int flags, unsigned mode);

// Appends the row (one cell per column) to the heap file, creating the file
// with mode 0660 when missing, and returns {position of the frame, 0}.
// Raises 230 when the row's image does not fit the 16-bit frame, 885 with
// the path when the file cannot be opened or created, 71 when the write
// fails (a short write is cut back, so no half frame stays). Appends of
// several sessions to one file do not overlap (O_APPEND).
ROWID insert_file_table(FileTable* t, const Record* row);

// Reads the frame at *pos of the open heap file fd: the row, in curr_mem()
// (mc_free it), with *pos moved past the frame; null at the end of the file
// or at a zero length. Raises 71 for a damaged frame: cut short, lengths
// that differ, or an image that is not a well-formed row of col_num columns.
SRow* read_heap_frame(int fd, int64_t* pos, int col_num);

// Whether the len bytes at p form one well-formed SRow of col_num columns
// (head, null bits, offsets rising within the data, total length len).
bool srow_image_ok(const uint8_t* p, int len, int col_num);

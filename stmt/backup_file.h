// The backup container: a plain file of named entries laid one after
// another, shared by the dump files (BACKUP / RESTORE of a table or a
// database) and the system backup files. One entry, little-endian:
//
//   int64 length of the whole entry (this field included; 0 while written)
//   'S', int32 name length n, n name bytes (no terminating zero)
//   payload (length - 13 - n bytes)
//
// There is no file header. A reader stops at a length of 0, at fewer than 8
// bytes left, at an entry whose ninth byte is not 'S' and at a length that
// does not fit the file.
//
// Completeness: a writer never touches the file of the final name. It writes
// a temporary file beside it (O_CREAT | O_EXCL | O_NOFOLLOW; an append copies
// the existing file first) and, in finish_file, drops any old trailer, appends
// the entry "$CHECKSUM" (for every other entry in order: its name as 'S',
// int32 n, bytes; its int64 length; the uint32 CRC-32C of its bytes after the
// length field), fsyncs, renames it over the final name and fsyncs the
// folder. A writer that stops before (an error, a killed server) leaves the
// old file of that name as it was, and a stray temporary file without the
// final name. verify_backup_file refuses a file without that trailer (1199)
// or whose entries disagree with it (822).
//
// Errors: every write, seek, truncate and sync is checked and raises 47; a
// failed read raises 822. An object belongs to the one thread that runs the
// statement; it has no latch.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

constexpr const char* CHECKSUM_ENTRY = "$CHECKSUM";
// The first entry of a dump and of a system backup.
constexpr const char* DUMP_HEAD_ENTRY = "Qova Dump File";
constexpr const char* SYSTEM_BACKUP_HEAD_ENTRY = "Qova Backup File";

// Rows of the error table that the backup statements raise and that the
// generated list (err_no.h) does not name yet.
class BackupFile {
 public:
  virtual ~BackupFile() = default;
  // Appends a new entry (wherever the offset stands) and returns its data
  // start. REQUIRES: no entry is being written.
  virtual int64_t entry_begin(const char* name) = 0;
  // Ends the entry being written: its length goes into its length field.
  virtual void entry_end() = 0;
  // The name of the first / following entry, or null at the end of the chain.
  // The text lives until the next move.
  virtual const char* first_entry() = 0;
  virtual const char* next_entry() = 0;
  // Makes the entry of that name (a to z folded, nothing else) current, its
  // payload next to read; false when the chain ends without it.
  virtual bool to_entry(const char* name) = 0;
  // Back to the current entry's payload start: what is then written
  // replaces the payload in place (the length does not change).
  virtual bool to_entry_begin() = 0;
  // To the end of the current entry; false (nothing done) while it is being
  // written.
  virtual bool to_entry_end() = 0;
  // Forward (size > 0): up to size bytes of the current payload, 0 at its
  // end. Backward (size <= 0): the -size bytes ending at the position, none
  // before the payload start. Returns the count.
  virtual int32_t read_file(void* buf, int32_t size) = 0;
  // Writes size bytes at the position (buffered); returns size.
  virtual int32_t write_file(const void* bytes, int32_t size) = 0;
  // Removes the entry of that name, moving the later ones down and
  // shortening the file; a missing entry changes nothing. Always true.
  virtual bool delete_entry(const char* name) = 0;
  // Writes the trailer and puts the file in place under its final name.
  // REQUIRES: opened for writing.
  virtual void finish_file() = 0;
  // Releases the descriptor; a file opened for writing and not finished is
  // removed (its temporary name), so the final name keeps what it held.
  virtual void close_file() = 0;
};

// Owns a container: close_file and the object's release on every path.
struct BackupFileClose {
  void operator()(BackupFile* f) const;
};
using BackupFileRef = std::unique_ptr<BackupFile, BackupFileClose>;

// The factories over operating-system paths (the caller has resolved and
// checked the name). Null, with errno set, when the file cannot be made or
// opened.
// A new, empty container that finish_file puts at `os_path` (an existing
// file of that name is replaced only then).
BackupFileRef create_backup_file_os(const char* os_path);
// An existing container: for_change copies it to a temporary file that
// finish_file puts back in its place (its old trailer dropped); else opened
// read-only.
BackupFileRef open_backup_file_os(const char* os_path, bool for_change);

// The same over a path in the database's notation: translated through the
// mount map (db_path_to_os_path), which refuses a path that escapes its
// folder. A file to write (created, or opened for change) goes only into the
// backup folder or a folder the mount map adds beside the standard ones,
// never into a folder of the server's own (logs, catalog and control file,
// data, temporary, undo, redo, archive, modification logs, SETUP), however
// the path leads there; an existing file it replaces must be a dump or a
// system backup (a data file may lie in any mapped folder): 996 with the
// path otherwise. A file only read may lie
// anywhere but in the CATA, DATA, REDO, UNDO or ARCH folders. Null when
// refused or when the file cannot be made or opened. *refused (when given)
// tells a refused path from a failed open.
BackupFileRef create_simple_backup_file(const char* db_path, bool* refused = nullptr);
// The same folder check for a file about to be written, before the work
// that leads to it: 996 when its folder is refused.
void check_backup_target(const char* db_path);
BackupFileRef open_simple_backup_file(const char* db_path, bool for_change, bool* refused = nullptr);

// Checks that the file ends with a "$CHECKSUM" trailer that matches every
// other entry: 1199 (the path named) without one, 822 on a mismatch (the
// entry named in the trace). Leaves no entry current.
void verify_backup_file(BackupFile* f, const char* path);

// Entry names compare equal with the letters a to z folded, nothing else.
bool backup_name_equal(const char* a, const char* b);

// CRC-32C (Castagnoli), continued from crc (0 to start).
uint32_t crc32c(uint32_t crc, const void* data, size_t n);

// BACKUP SYSTEM and RESTORE SYSTEM: a system backup file is a backup
// container (backup_file.h) of these entries, little-endian:
//
//   "Qova Backup File": 'S', int32 22, "Qova SQL Server 11.0.0", int64 the
//     next transaction id when the backup ended, int64 the backup time (us,
//     local), int64 the start redo position (all three 0 until it finished)
//   "$CtlInfo": int32 size, the control file as it stood after the opening
//     checkpoint
//   one entry per data file of the GSYS, LSYS, DATA and USYS tablespaces,
//     named by its database path: int32 kind (plus 0x100), int64 size, int32
//     block size, then block records from the first block on (int32 number
//     in the file, int16 form: -5 an int32 count n and n whole blocks; -4 an
//     int32 count n, n never-used blocks from the number on, restored as
//     zeros (holes of a new file); -2 one never-used block; L > 0 a row
//     block's L leading bytes after a uint16 free count, then its 4 x slots
//     trailing bytes; -1 an int16 length M and M bytes; 0 the whole block).
//     The parts copied whole (GSYS/LSYS/USYS, a DATA file's first chunk)
//     are -5 and -4 (zero blocks) runs; of a DATA file's later chunks a full
//     backup writes its free chunks and runs of never-used blocks as -4.
//     Files without the 0x100 flag hold the whole-copied parts as bare
//     blocks before the records. The blocks of a full backup's records
//     cover the file; older files hold one record per block.
//   "$XLOG" (ONLINE): int64 end position, the redo stream from the start to
//     the end position
//   "$CHECKSUM": the container's trailer
//
// An INCREMENT backup holds the same entries, but of the DATA files' later
// chunks only the blocks whose backup mark is set (the buffer cache sets it
// on every release of an X latch) and whose image differs from the one the
// last incremental backup met: once the file is in place, the sums of the
// marked images it met are kept in /CATA/BACKUP.SUM for the next one (marks
// are never cleared, so no block is written for them); a backup that fails
// keeps the old sums, a full backup and a restore remove them. One APPENDed
// to a finished system backup adds its
// "$CtlInfo" and data-file entries behind the existing ones and replaces the
// header and "$XLOG"; a restore writes the entries in file order, and
// refuses a file whose first backup is an incremental one. Every
// incremental backup leaves the sums the next one compares with, so a chain
// must hold them all: one written elsewhere meanwhile takes its blocks away
// from the next one.
//
// Blocks are read from the data files in 1 MB pieces; a block the cache
// holds is copied from the cache under a shared latch, and a piece during
// whose read a data-file write ran is loaded through the cache, so that a
// block being written is never copied half old and half new; an ONLINE
// backup keeps the redo from its start from being reused while it runs and
// ends at a point where no other transaction that writes is open, so that
// its redo holds no unfinished transaction.
//
// RESTORE SYSTEM checks the whole file (trailer, banner, completeness, the
// control image, every data-file entry's path, block size and records)
// before it closes a connection; for a backup of this database it keeps the
// live redo from the backup's start against reuse and notes how far it
// reaches in the restart request (/CATA/RESTORE.REQ), then stops without a
// checkpoint (no block of the files to be replaced is written; a start
// that does not restore opens the home as after a crash). The start that
// follows (checking the file again only when it is not the same, unchanged
// file: device, inode, size and change times) marks the control file
// "restore in progress" before it changes anything, replaces the control
// file and the data files, lays the backup's redo into the redo files
// unless the live redo continues it, and lets recovery roll forward and
// back; the mark stays until then. The live redo is replayed only when it
// continues the same database (the control file's identity, no file but a
// temporary space's that the backup's control image lacks, and the redo
// kept from the backup's start or a clean stop at a close checkpoint).
#pragma once

struct Node;

// What BACKUP / RESTORE SYSTEM need of the connection layer, filled by net.
struct SysBackupNet {
  void (*listen)(bool on);        // accept new connections or not
  void (*close_others)();         // closes every connection but the caller's
};
void set_sys_backup_net(const SysBackupNet& net);

// BACKUP SYSTEM (tag 743, kind BACKUP_SYSTEM). Raises 828, 1175, 168, 1178,
// 829 (full with APPEND), 830, 839 / 840 / 841 / 1199 / 822 (INCREMENT
// APPEND onto a file that is no finished system backup of this database), 329,
// 47, 822, 1301.
void exec_backup_system(Node* node);
// RESTORE SYSTEM (tag 744, kind RESTORE_SYSTEM). Raises 168, 839, 840, 841,
// 1199, 822, 608 (UNTIL TIME); on success the reply is "K" and the server
// stops with status 1, so that the watchdog starts it on the restored files.
void exec_restore_system(Node* node);

// Start-up: before the database opens (a pending restore replaces the files;
// a home left half restored is refused), after its rollback (the restore is
// made final), and once all services run (a restore waiting for a home that
// had no database yet restarts the process).
void restore_files_at_start();
void finish_restore_at_start();
void restart_for_restore();

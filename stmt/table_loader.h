// The parallel loader behind LOAD: pieces of many lines are parsed into heap
// rows by parse tasks (task type 18) and stored by insert tasks (type 19),
// while the caller keeps reading pieces. Parse tasks hand rows on in lists
// of up to LOAD_BATCH to the insert tasks round-robin. Each insert task
// stores into stores of its own per slot: through chunk images
// (PartiImport3: one write and one sync per chunk) unless the images of
// every task and slot would take too much memory, else through rings
// (PartiImport1: each filled block written through on its own).
//
// A line that fails conversion or the cell checks (an error up to level 3)
// is dropped without notice (with import_lines: kept, with its error, for
// the caller to report); any other failure of a task (a row fitting no
// partition: 1142 / 1143, a store error, an error above level 3) fails the
// whole loader: every task drains its queue and ends, and loader_finish
// raises that first error. Every wait of the caller and of the tasks ends
// once the loader failed, so nothing hangs on a failed task.
//
// Thread safety: the loader's functions are for one caller thread (the
// session); the tasks synchronise among themselves and with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stmt/imp_line.h"

struct Table;
struct TableLoader;

// Rows per list handed from a parse task to an insert task.
constexpr int LOAD_BATCH = 100;
// Largest piece accepted (data bytes), larger ones are refused with 1160.
constexpr uint32_t LOAD_PIECE_MAX = 64u << 20;

// A piece: n lines of L data bytes, each line a 4-byte big-endian length and
// its bytes, followed by 8 zero bytes (room for a NUL behind the last line).
struct LoadPiece {
  LoadPiece* next;
  uint32_t lines;
  uint32_t len;
  int64_t first_line;  // the stream's number of its first line, from 1
  char data[8];  // len + 8 bytes in fact
};

// The first line a load dropped: its number in the stream (0: none) and the
// text of the error that dropped it.
struct LoadDrop {
  int64_t line = 0;
  std::string why;
  // Keeps the earliest of the lines offered.
  void note(int64_t at, const char* text) {
    if (line && line <= at) return;
    line = at;
    why = text ? text : "";
  }
};

// A line the parse tasks refused, kept for a caller that reports each one.
struct LoadReject {
  int64_t line = 0;  // its number in the stream
  std::string why;   // the error's text
  std::string text;  // the line's bytes as received
};

// A line's 4-byte big-endian length at p.
inline uint32_t load_line_len(const char* p) {
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

// Whether n lines of the length-prefixed form exactly fill the len bytes at
// data: every length fits the bytes left and the lengths add up to len.
bool load_piece_sound(const char* data, uint32_t n, uint32_t len);

struct LoadSetup {
  Table* t = nullptr;
  char sep = 0;          // 0: the length-prefixed form
  int32_t degree = 0;    // parse tasks in the high 16 bits, insert tasks in the low
  LineCtx ctx{};         // the session's conversions
  uint64_t writer = 0;   // nonzero: every row carries it as its (uncommitted) writer
  bool exclusive = false;  // the caller holds the table's import lock: the
                           // first insert task fills the slots' last stores
                           // (images: only those without blocks)
  // IMPORT's lines: a text line not ending with the separator gets one, and
  // every refused line (a row fitting no partition among them) is kept for
  // loader_take_rejects instead of being dropped.
  bool import_lines = false;
};

// Parse and insert tasks for a degree: parse tasks the high half, 1 to 32;
// insert tasks the low half, 0 meaning 1, at most 8.
int load_parse_tasks(int32_t degree);
int load_insert_tasks(int32_t degree);

// Builds the loader in its own locked contexts and queues its tasks.
// REQUIRES: t a heap table whose stores take imported rows, and which the
// caller keeps open and locked until loader_finish returned.
TableLoader* new_table_loader(const LoadSetup& setup);
// A zeroed piece of len data bytes from the loader's context: at most
// LOAD_PIECE_MAX, or a single line of that many bytes and its length.
LoadPiece* loader_new_piece(TableLoader* l, uint32_t lines, uint32_t len);
// Queues the piece (taken over); waits while 100 pieces, or 256 MB of them,
// wait. False (the piece freed) once the loader failed.
bool loader_put_piece(TableLoader* l, LoadPiece* p);
bool loader_failed(TableLoader* l);
// Whether the insert tasks store through chunk images: once loader_finish
// returned, every row is in its store's files, synced, the stores' control
// records logged.
bool loader_images(const TableLoader* l);
// Ends the pipeline and waits for every task; then raises the first task
// failure, if any. The rows stored.
int64_t loader_finish(TableLoader* l);
// import_lines: keeps a line the caller refused itself, to come out of
// loader_take_rejects in line order with the parse tasks' ones.
void loader_note_reject(TableLoader* l, LoadReject r);
// import_lines: the refused lines that come before every line of a piece
// still queued or being parsed, in line order (after loader_finish: all of
// them); each line is handed out once. The lines kept are bounded by the
// pieces in flight.
std::vector<LoadReject> loader_take_rejects(TableLoader* l);
// The first line the parse tasks dropped (after loader_finish).
LoadDrop loader_first_drop(TableLoader* l);
// Waits for the tasks (after a failure of the caller: the loader is failed
// first, so they end at once) and frees everything. Never raises.
void delete_table_loader(TableLoader* l);

// For tests: lists and rows insert task i received.
struct LoadInsertStats {
  int64_t lists;
  int64_t rows;
};
LoadInsertStats loader_insert_stats(TableLoader* l, int i);

// Registers the task handlers; the statement layer's registration calls it.
void init_table_loader_tasks();

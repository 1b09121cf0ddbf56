// The scans of external tables: TextScan splits a text file into records at
// the record delimiter and into fields at the field delimiter, converting
// field i into column i; HeapScan reads the framed rows of a heap file in
// the order they were appended. Each publishes its current row in the
// thread context (TextScan a record of cells, HeapScan the serialised row)
// for the filter and the targets, as the other table scans do. A missing
// heap file is an empty table; a missing text file raises 885.
#pragma once

#include <cstddef>
#include <cstdint>

#include "query/scan.h"

struct CharSet;
struct Field;
struct FileTable;
struct QVVar;
struct Record;

enum : int32_t { ST_HEAP_SCAN = 837, ST_TEXT_SCAN = 838 };

// The value of one text field [s, s + n) for a column: an empty field is
// NULL; BOOLEAN is true for "TRUE" in any case, "T" or "t", else false;
// TINYINT, SMALLINT and INTEGER take the leading decimal number (0 when
// there is none) and raise 73 when it does not fit the column; CHAR and
// CLOB keep the bytes, converted from `from` to `to` when both are given
// and differ; BINARY and BLOB keep the bytes; other types convert as a
// CAST of the text (blanks after it ignored) does, raising its errors
// (73 out of range, 71 and the like for bad text); types without a text
// form give NULL. The cell is released first; its value lives in curr_mem().
void text_field_value(const Field& f, const char* s, size_t n, const CharSet* from, const CharSet* to, QVVar* cell);

// Splits one record (without its delimiter) at the table's field delimiter
// into rec (one cell per column): field i gives column i, fields past the
// columns are ignored, columns past the fields are NULL.
void split_text_record(const FileTable* t, const char* rec_text, size_t n, Record* rec);

// What the two file scans share: the file, the output row released at
// clean, plan lines naming the file, and the parallel run (one ejector
// reading the whole file).
class FileScan : public TabScan {
 public:
  FileScan(int type, FileTable* t, Eval** targets, int col_num, Eval* filter, uint16_t step, uint8_t side,
           int wksp_size);
  int plan_line(XString& out, const PlanNames& names, Scan* kids[2]) const override;
  void clean(char* ws) override;
  int run(char* ws, uint64_t tid, int first_pe, int pe_num, unsigned aim_step, PE aim_pe, int eje_mode, int route_num,
          Eval** routes, XVector<EjeNode>& ejes, XVector<EjeNode>* feeders, int input_no) override;

  FileTable* file;
};

class TextScan : public FileScan {
 public:
  TextScan(MemCtx* ctx, FileTable* t, Eval** targets, int col_num, Eval* filter, uint16_t step, uint8_t side);
  void init(char* ws) override;
  // Opens the file; 885 with the path when it cannot be opened. False at
  // once for a constant filter that is not true.
  bool begin(char* ws) override;
  // The next record that passes the filter; a record longer than the
  // limit raises 71; the bytes after the last delimiter are a record.
  bool next(char* ws) override;
  void stop(char* ws) override;

  int32_t* shift;  // failure table of the record delimiter's streaming match
};

class HeapScan : public FileScan {
 public:
  HeapScan(MemCtx* ctx, FileTable* t, Eval** targets, int col_num, Eval* filter, uint16_t step, uint8_t side);
  void init(char* ws) override;
  // Opens the file; a file that cannot be opened is an empty table (false,
  // no error).
  bool begin(char* ws) override;
  // The next row that passes the filter; 71 for a damaged frame.
  bool next(char* ws) override;
  void stop(char* ws) override;
};

// RETURNING of INSERT, UPDATE and DELETE: the statement's targets computed
// for one changed row and, when the statement runs with an INTO binding
// (set_dml_into), handed to it (dml_into). The one door all three
// executors use.
#pragma once

#include <vector>

#include "types/qvvar.h"

struct DMLNode;
struct Record;

// The value cells of a statement's RETURNING targets, released with the
// holder.
class ReturningCells {
 public:
  explicit ReturningCells(const DMLNode* node);
  ~ReturningCells();
  ReturningCells(const ReturningCells&) = delete;
  ReturningCells& operator=(const ReturningCells&) = delete;
  QVVar* data() { return cells_.data(); }

 private:
  std::vector<QVVar> cells_;
};

// Refuses, with 245, RETURNING ... INTO variables outside procedural code:
// an INTO list with no binding to deliver into.
void check_returning_into(const DMLNode* node);

// Computes the targets for one row: new_row and old_row (each when not
// null) are the thread's NEW and OLD rows meanwhile, as RETURNING reads
// them; a DELETE passes neither and its targets read the row being
// deleted. With a binding (node->into_ctl) the values go to dml_into.
// Nothing without RETURNING targets.
void dml_returning(DMLNode* node, Record* new_row, Record* old_row, ReturningCells& cells, char* ws);

// The condition a poll of captured changes filters items by: one Boolean
// condition over the ten header columns (TRAN_ID, ACTION, PARTI_NO,
// SRC_NID, DB_ID, DILIVER_TIME, COMMIT_TIME, FNO, FPOS, OBJ_ID) built from
// integer literals, NULL, TRUE and FALSE, parentheses, + - * / %,
// comparisons, IS [NOT] NULL, [NOT] BETWEEN, [NOT] IN (list), AND, OR and
// NOT. Nothing else is taken: no statement text, subquery or call can reach
// the planner. The time columns hold microseconds.
#pragma once

#include <cstdint>
#include <memory>

#include "pl/builtin/modi_log_fmt.h"

struct ModiFilterNode;

class ModiFilter {
 public:
  // Parses text; raises the syntax errors (1008 to 1011), 220 for a name
  // that is not a filter column and 100 when the condition is not Boolean.
  explicit ModiFilter(const char* text);
  ~ModiFilter();
  ModiFilter(const ModiFilter&) = delete;
  ModiFilter& operator=(const ModiFilter&) = delete;
  // True when the condition is true for the item (FALSE and NULL are not).
  bool pass(const ModiItemHead& h) const;

 private:
  std::unique_ptr<ModiFilterNode> root_;
};

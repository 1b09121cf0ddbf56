// Running a plan's operator tree over its workspace, for the executors of
// SELECT, INSERT ... SELECT, UPDATE and DELETE.
#pragma once

#include "query/scan.h"
#include "server/error.h"
#include "server/list.h"

// init, begin, then on_row() after each next until it returns false or the
// rows end; stop and clean. On a failure the tree is stopped and cleaned too
// and the first error goes on.
template <class OnRow>
void run_tree_rows(Scan* top, char* ws, OnRow&& on_row) {
  try {
    top->init(ws);
    if (top->begin(ws))
      while (top->next(ws))
        if (!on_row()) break;
  } catch (...) {
    try {
      top->stop(ws);
      top->clean(ws);
    } catch (const QVEx&) {
      // The first error is the statement's.
    }
    throw;
  }
  top->stop(ws);
  top->clean(ws);
}

// The statement's WITH items (DMLNode::with_list): their rows and trees are
// released when the execution ends, however it ends. An item is filled by
// the first of its references to start.
class WithItemsScope {
 public:
  WithItemsScope(List* items, char* ws) : items_(items), ws_(ws) {}
  WithItemsScope(const WithItemsScope&) = delete;
  WithItemsScope& operator=(const WithItemsScope&) = delete;
  ~WithItemsScope() {
    for (List* l = items_; l; l = lnext(l)) {
      try {
        static_cast<WithQry*>(lfirst(l))->clean(ws_);
      } catch (const QVEx&) {
        // The statement's own outcome stands.
      }
    }
  }

 private:
  List* items_;
  char* ws_;
};

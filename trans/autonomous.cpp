// Autonomous transactions: a stack of transactions on one thread through
// TransCtl::outer and ::inner. Each level takes its block from the pool and
// gives it back when popped; the levels unwind strictly in reverse order.
#include "server/error.h"
#include "server/thd.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"

void begin_autonomous_trans() {
  Thd* thd = curr_thd();
  TransCtl* outer = thd->curr_trans;
  TransCtl* ctl = take_trans_ctl();
  ctl->outer = outer;
  outer->inner = ctl;
  bind_trans(ctl);
  try {
    init_trans(ctl, false);
  } catch (...) {
    bind_trans(outer);
    outer->inner = nullptr;
    give_back_trans_ctl(ctl);
    throw;
  }
}

bool pop_autonomous_trans() {
  Thd* thd = curr_thd();
  TransCtl* ctl = thd->curr_trans;
  TransCtl* outer = ctl ? ctl->outer : nullptr;
  if (!outer) return false;
  commit_trans(ctl);
  bind_trans(outer);
  give_back_trans_ctl(ctl);
  outer->inner = nullptr;
  return true;
}

bool drop_autonomous_trans() {
  Thd* thd = curr_thd();
  TransCtl* ctl = thd->curr_trans;
  TransCtl* outer = ctl ? ctl->outer : nullptr;
  if (!outer) return false;
  try {
    rollback_trans(ctl);
    pop_autonomous_trans();
  } catch (const QVEx&) {
    // The level must go all the same: its rollback failed, so it is
    // cleaned (locks freed, out of the active set) without its commit.
    if (thd->curr_trans == ctl) {
      clean_trans(ctl);
      bind_trans(outer);
      give_back_trans_ctl(ctl);
      outer->inner = nullptr;
    }
  }
  return true;
}

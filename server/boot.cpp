// Process state words and the registry of named start-up and shutdown steps.
#include "server/boot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

volatile sig_atomic_t exit_signal = 0;
volatile sig_atomic_t exit_state = 0;
volatile sig_atomic_t g_b_exiting = 0;
volatile sig_atomic_t sys_state = 0;
volatile sig_atomic_t exit_quick = 0;
const char* g_boot_home = nullptr;
const char* g_boot_restore = nullptr;

namespace {

constexpr int kMaxSlots = 64;
struct Registry {
  BootSlot slots[kMaxSlots];
  int n;
};
Registry boot_reg, exit_reg;

void add(Registry& r, const char* name, BootFn fn) {
  BootSlot* slot = nullptr;
  for (int i = 0; i < r.n && !slot; i++)
    if (strcmp(r.slots[i].name, name) == 0) slot = &r.slots[i];
  if (!slot) {
    if (r.n == kMaxSlots) abort();  // a build-time mistake, found by every test run
    slot = &r.slots[r.n++];
    slot->name = name;
  }
  for (BootFn& f : slot->fns) {
    if (f == fn) return;  // registering twice changes nothing
    if (!f) {
      f = fn;
      return;
    }
  }
  abort();
}

}  // namespace

void set_boot_step(const char* name, BootFn fn) { add(boot_reg, name, fn); }
void set_exit_step(const char* name, BootFn fn) { add(exit_reg, name, fn); }

const BootSlot* boot_slots(int* n) {
  *n = boot_reg.n;
  return boot_reg.slots;
}
const BootSlot* exit_slots(int* n) {
  *n = exit_reg.n;
  return exit_reg.slots;
}

void signal_exit(int state) {
  exit_state = state;
  exit_signal = 1;
  fputs("System exit signal recved.\r\n", stdout);
  fflush(stdout);
}

void signal_quick_exit(int state) {
  exit_quick = 1;
  signal_exit(state);
}

// Other threads may still be working (a redo writer that failed, a recovery
// that cannot finish): exit() would run the static destructors and exit
// handlers under them. The logs are written with plain writes; stdio is
// flushed here.
void sys_exit(int status) {
  fflush(nullptr);
  _exit(status);
}

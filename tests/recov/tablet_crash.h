// The kill loop the tablet crash tests share: a child puts kTabletRows
// items a round into one tablet store, each round one transaction whose
// commit it logs ("C <round>" in home/rounds) and deletes the items of
// deleted_later rows two rounds on, with checkpoints under way, until the
// parent kills it. Each start first checks the tablet against the rounds
// logged; the last start checks and then puts items of one more round.
// A test states only what its tablet kind does.
#pragma once

#include <cstdint>
#include <string>

struct Store;

constexpr int kTabletRows = 40;  // items a round

// Items with i % 3 == 0 are deleted two rounds later.
inline bool deleted_later(int i) { return i % 3 == 0; }
// The row position of item i of round r.
inline int64_t tablet_pos(int r, int i) { return 1000 + static_cast<int64_t>(r) * kTabletRows + i; }

struct TabletCrashOps {
  // Opens (first: creates) the node database in home and recovers it.
  void (*open_db)(const std::string& home);
  // Makes the tablet information of a new store.
  void (*make_tablet)(Store* s);
  // Exits nonzero when the tablet does not show exactly the items of the
  // rounds up to last (the round after it may be partly there).
  void (*check)(Store* s, int last);
  // Puts item i of round r; 0 or the failure's code.
  int (*put)(Store* s, int r, int i);
  // Deletes item i of round r; false on a fault (a redone round finds the
  // items it deleted before the kill).
  bool (*del)(Store* s, int r, int i);
  // Whether the tablet finds item i of round r.
  bool (*found)(Store* s, int r, int i);
};

// The whole test: crash_rounds(4) starts killed at random moments
// (crash_seed(7)), at least 4 rounds committed between them, then the last
// start; failures are reported through GoogleTest.
void run_tablet_crash(const TabletCrashOps& ops);

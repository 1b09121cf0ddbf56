/*
 * Kills the process with SIGKILL at one chosen pass through a named point. The first call parses
 * the environment into a setting that stays fixed for the life of the process. Later calls compare
 * their name with it and count only matching passes.
 */
#include "server/kill_point.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Armed {
  std::string name;
  long at = 0;  // the pass that kills; 0 disarmed
};

const Armed& armed() {
  static const Armed a = [] {
    Armed r;
    const char* v = getenv("QV_KILL_POINT");
    if (!v || !*v) return r;
    r.name = v;
    r.at = 1;
    // With "load:3" the name becomes "load" and at becomes 3; a count that atol reads as 0 leaves
    // the point disarmed.
    if (size_t colon = r.name.find(':'); colon != std::string::npos) {
      r.at = atol(r.name.c_str() + colon + 1);
      r.name.resize(colon);
    }
    return r;
  }();
  return a;
}

std::atomic<long> passes{0};

// Whether this pass through name is the armed one.
bool kill_now(const char* name) {
  const Armed& a = armed();
  // The name is tested before the counter moves, and the atomic add gives concurrent threads
  // distinct pass numbers, so just one of them matches.
  return a.at > 0 && a.name == name && passes.fetch_add(1) + 1 == a.at;
}

}  // namespace

void kill_point(const char* name) {
  if (kill_now(name)) raise(SIGKILL);
}

void kill_point_after(const char* name, int ms) {
  if (!kill_now(name)) return;
  usleep(static_cast<useconds_t>(ms) * 1000);
  raise(SIGKILL);
}

// Named places where a test may have the server killed (SIGKILL), so that
// a crash at a chosen moment of a long statement can be replayed at will.
// QV_KILL_POINT=<name>[:<n>] kills the process at the n-th pass (default 1)
// through kill_point(<name>); unset, a pass costs one load.
#pragma once

void kill_point(const char* name);
// The same, ms milliseconds after the pass that kills, so that what the
// process sent just before has left it.
void kill_point_after(const char* name, int ms);

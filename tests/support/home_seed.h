// Fresh server folders from a copy. A first start, which creates the
// database, costs several seconds of processor under the sanitizers, and
// most tests start a fresh server with the same settings: the first test of
// a set of settings makes the database once (a first start and a clean stop
// in a folder of its own) and every test copies it, file layout included.
#pragma once

#include <string>

namespace qvtest {

// Fills the server folder `dir` (made by program_path_in, its server never
// started) with a copy of a database made once for the same ordinal (the
// n-th fresh server of each test copies the same one, and the servers of
// one test are different databases) by the same server program
// with the same SYSDBA password, the same QV*/QOVA* environment and the same
// files under SETUP (listen_port aside) and bin. Does nothing when the
// folder holds anything else, when QV_TEST_FRESH_HOMES or LD_PRELOAD is set,
// or when the copy cannot be made: the server's own first start then runs.
void seed_home(const std::string& dir);

}  // namespace qvtest

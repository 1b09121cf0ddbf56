// Process-wide set-up of the scan tests, done once per test program: the
// catalog cache, the global lock manager, the types, conversions and
// built-in operators.
#pragma once

namespace qvtest {
void init_scan_env();
}  // namespace qvtest

// Compiled into every test and benchmark program (not into the support
// library, whose unreferenced objects the linker would drop): registers the
// folders before main() so that tests call any layer as the server does.
#include "boot/layers.h"

namespace {
const bool layers_registered = (register_layers(), true);
}  // namespace

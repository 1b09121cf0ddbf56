// The types folder's start-up steps.
#include "types/types_layer.h"

#include "server/boot.h"
#include "types/conv_table.h"

void register_types_layer() { set_boot_step("conversion table", [] { init_converts_map(); }); }

// Registration of the procedural layer: the compiler's answers to the
// analysis (query/qv_pl_hooks.h) and the anonymous blocks of client requests.
#pragma once

void register_pl_layer();

// The executor's registration with the layers below it: the evaluator that
// storage's heap rebuild calls and the catalog scan's services
// (catalog/cata_scan_ops.h).
#pragma once

void register_exec_layer();

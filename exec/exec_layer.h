// The executor's registration with the layers below it: the evaluator that
// storage's heap rebuild calls, the index builds' source scan
// (storage/table_source.h) and the catalog scan's services
// (catalog/cata_scan_ops.h).
#pragma once

void register_exec_layer();

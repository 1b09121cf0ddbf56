// The index builds' source as the executor serves it: storage's
// g_table_source.scan_table (storage/table_source.h), run by ISrcScan.
#pragma once

#include <functional>

struct SourceRow;
struct Table;

void scan_table_source(Table* t, int only_slot, bool copy, const std::function<void(const SourceRow&)>& fn);

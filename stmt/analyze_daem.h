// Automatic statistics: the analyses the statistics registry queues
// (catalog/cata_statis.h) and the analysis thread that runs them one at a
// time and reports the opened tables' change numbers to the registry. The
// registry's two checks run as system jobs of the job scheduler.
#pragma once

#include <cstdint>
#include <vector>

// A table analysis: a sample of one row (mode 2) or block (otherwise) in
// `sample` of every comparable column, written in a transaction of its own;
// a failure leaves the previous statistics. Raises 191 for a table gone.
void auto_analyze_table(int32_t db, int32_t tab, int mode, int sample, bool over_threshold);
// An index analysis: the smallest and largest values of the leading columns
// of the table's B-tree indexes, from the index ends, written likewise.
void fast_analyze_indexes(int32_t db, int32_t tab, int mode, int sample);
// Runs one task on the calling thread; an error is traced as ANALYZE_ERR
// and swallowed. The registry entry may be queued again afterwards.
void run_analyze_task(const struct AnalyzeTask& task);
// Column statistics from a sample of the table's local stores: one row
// (mode SAMPLE_ROWS) or block (SAMPLE_BLOCKS) in `sample`, every row with
// sample 1, in the caller's transaction; then the statistics event and the
// table's statistics reloaded (also for n = 0).
struct Table;
void analyze_columns_sampled(Table* t, const int* cols, int n, int sample, int mode);
// The columns an automatic analysis takes: every comparable column.
std::vector<int> analysable_columns(const Table* t);
// Reports every opened table to the registry.
void report_statis_tables(int64_t now);

// Start-up: the registry and the analysis thread (thread type 29).
void start_analyze_thread();
// Shutdown: asks the thread to stop and waits for it at most 10 s (a
// running analysis finishes first or is left to the process exit).
void stop_analyze_thread();

// The label-security filter of the plans a thread makes. A dump holds every
// row of a labelled table with its label (RESTORE puts the table's policy
// back on them), so the plan that reads the rows for it leaves the filter
// out while an AllLabelsRead lives on the thread; every other plan has it.
#pragma once

class AllLabelsRead {
 public:
  AllLabelsRead();
  ~AllLabelsRead();
  AllLabelsRead(const AllLabelsRead&) = delete;
  AllLabelsRead& operator=(const AllLabelsRead&) = delete;
};

// Whether the plans now made on this thread leave the label filter out.
bool all_labels_read();

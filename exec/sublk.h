// Evaluation of sublink nodes (query/eval_node.h, tag 916) and of their
// cached-row references (tag 917). Private to exec/.
#pragma once

#include "query/eval_node.h"
#include "storage/row_image.h"

// Writes the node's result into r: a Boolean (1, 0, -1), a scalar value or a
// row. Raises 960 / 892 for a second row where at most one is allowed, 1040
// when the stored rows pass max_hash_mem, and what the subquery raises.
void sublk_eval(SubLk* s, QVVar* r, char* ws);
// Forgets the prepared state so that the next evaluation runs the subquery
// again.
void sublk_pause(SubLk* s, char* ws);
// The node's cached row in this execution, or null.
SRow* sublk_cached_row(const SubLk* s, char* ws);

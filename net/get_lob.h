// GET LOB: a slice of a stored large object, named by a locator an earlier
// result sent, streamed to the client as a one-row, one-column result whose
// value travels in pieces of at most 65536 bytes.
#pragma once

struct Node;

// Raises 19 for a locator that names no large object, 168 when the session
// may not read the table the object belongs to, and what reading raises
// (after part of the reply may have gone out).
void get_lob_data(Node* node);

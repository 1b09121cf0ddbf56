// The statement text a thread publishes for other threads (Thd::cmd_text,
// read by the thread listings under the thread's wait_mutex): always a copy
// with its passwords and keys masked, never the text that runs.
#pragma once

struct Thd;

// Publishes p (or null) as the thread's text under its wait_mutex.
void set_cmd_text(Thd* thd, char* p);
// A masked copy of len bytes of text in the current memory context,
// published; the caller frees it with mc_free after unpublishing.
char* publish_masked_text(Thd* thd, const char* text, int len);

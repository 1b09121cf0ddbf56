// Wire form shared by the type output routines: a 4-byte big-endian length
// and that many bytes; the length 0 stands for an absent value. The result of
// the connection's send is ignored: a dead connection raises there (level 8).
#pragma once

#include <cstdint>

struct DBC;

void send_var_bytes(DBC* conn, const void* bytes, uint32_t len);
// The 4-byte big-endian length alone, for values sent in pieces after it.
void send_len(DBC* conn, uint32_t len);
void send_absent(DBC* conn);

// Row streams check for a cancel after every ROWS_PER_CHECK rows: with
// rows_sent a non-zero multiple of it, the connection is flushed and, when
// input waits, one byte is read; true when it is "." (the stream ends early,
// the statement finishes normally). Other bytes are consumed and ignored.
constexpr int ROWS_PER_CHECK = 200;
bool stream_cancelled(DBC* conn, int64_t rows_sent);

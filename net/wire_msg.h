// Reply messages of the client protocol: one layout table gives each tag's
// fields in order, and both the writers below and the reader (wire_read,
// used by tests and by clients of the same protocol) walk it. Integers are
// big-endian; a counted text is an int32 count and the bytes; a value is an
// int32 length and the bytes, NULL being length 0 and an empty string the
// length 1 and one zero byte. Server texts go out in the session character
// set. Writers go through the connection's send (a dead connection raises
// there at level 8); they do not flush unless stated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct DBC;
struct CharSet;

enum class WireField : uint8_t {
  I32,     // int32
  TEXT,    // int32 count, bytes
  TEXT_Z,  // int32 count, bytes, the last a zero byte counted in
  HANDLE,  // 8 bytes
  VALUE,   // int32 length, bytes; length 0 is NULL
  GROUP,   // int32 count, then that many items of the layout's item fields
  ROW,     // one VALUE per column of the last description
};

struct MsgLayout {
  char tag;
  uint8_t nfields;
  WireField fields[3];
  uint8_t nitem;
  WireField item[4];
};
// The layout of a server-to-client tag, or null.
const MsgLayout* msg_layout(char tag);

// Request framing, client to server.
constexpr char REQ_START = '?';
constexpr char REQ_CANCEL = '.';
constexpr char REQ_IDLE = '>';
constexpr int32_t REQ_MAX_LEN = 2097152;

// One described column of "A": name, type id, modifier, flags. One parameter
// of "$": name (its count takes a zero byte in), flags, type id, modifier.
struct WireColumn {
  const char* name;  // UTF-8
  int32_t type_id;
  int32_t type_mod;
  int32_t flags;
};
// NUMERIC modifier as described: a negative one or a precision above 38
// becomes 38, 6.
int32_t wire_type_mod(int32_t type_id, int32_t type_mod);

void send_int32(DBC* conn, int32_t v);
void send_ok(DBC* conn);                            // "K"
void send_count(DBC* conn, char tag, int32_t n);    // "U" or "D"
void send_fail(DBC* conn, const char* text);        // "F", UTF-8 text, no zero byte
// "A"; with name_max above 0 each name is cut to that many bytes after its
// conversion to the session character set.
void send_desc(DBC* conn, const WireColumn* cols, int n, int name_max = 0);
// "T": the two marks a change scan ends with (before the "K"), each 8 bytes
// big-endian: the layout's two HANDLE fields, written and read through
// put_sync_marks / get_sync_marks alone.
struct SyncMarks {
  int64_t trans_mark;
  int64_t pos_mark;
};
constexpr int SYNC_MARKS_BYTES = 16;
void put_sync_marks(uint8_t* out, const SyncMarks& m);  // SYNC_MARKS_BYTES bytes
SyncMarks get_sync_marks(const uint8_t* in);
void send_sync_marks(DBC* conn, int64_t trans_mark, int64_t pos_mark);
void send_params_desc(DBC* conn, const WireColumn* params, int n);  // "$"
void send_row_tag(DBC* conn);                       // "R"; values follow
void send_value(DBC* conn, const void* bytes, int32_t len, bool null);
// A present value of text in `from`, sent in the session character set.
void send_text_value(DBC* conn, const CharSet* from, const char* text, int32_t len);
void send_row_id(DBC* conn, const uint8_t addr[16]);  // "I": Base64 of the address
// "M": a line in the database character set (null: the thread's), sent in the
// session character set; a null line is "NULL". Flushes.
void send_line(DBC* conn, const char* text, int len, const CharSet* from);
void send_lob_request(DBC* conn, const uint8_t handle[8]);  // "S"
void send_stream_request(DBC* conn);                // "<", flushes

// A decoded message.
struct WireItem {
  std::string text;
  int32_t ints[3];
};
struct WireMsg {
  char tag = 0;
  std::vector<int32_t> ints;                        // I32 fields in order
  std::string text;                                 // TEXT / TEXT_Z (zero byte dropped)
  uint8_t handle[8] = {};
  std::vector<WireItem> items;                      // GROUP items
  std::vector<std::optional<std::string>> values;   // VALUE / ROW fields; nullopt is NULL
};
// Decodes one message from n bytes; `columns` is the column count of the last
// "A" (for "R"). Returns the bytes used, 0 when the bytes end inside the
// message, -1 for an unknown tag or a negative count.
long wire_read(const uint8_t* p, size_t n, int columns, WireMsg* out);

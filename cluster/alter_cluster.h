// ALTER CLUSTER: add a node to the node table, declare one invalid, or
// remove one, and write cluster.ini back. The change travels as the body of
// a system-sync message (type 55, sub-code 1), which the issuing node also
// applies to itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct MsgBuff;

enum AlterCluOp : int32_t { CLU_OP_ADD = 1, CLU_OP_INVALID = 2, CLU_OP_REMOVE = 3 };

// Body of the message: operation, node id, and for CLU_OP_ADD the settings
// text (u16 length, then the bytes without a terminator). Host byte order.
struct AlterCluBody {
  int32_t op;
  int32_t node;
};
constexpr size_t ALTER_CLU_TEXT_MAX = 65535;

// The body of a message for (op, node, text); text only for CLU_OP_ADD.
std::string build_alter_clu_body(int32_t op, int32_t node, const char* text);

// Applies a message body on this node. Raises 1134 for a malformed body or a
// setting outside its range; nothing of the node table changes then. A node
// told to invalidate or remove itself ends the process with status 2.
void on_msg_alter_system(const void* body, size_t length);
// The type-55 message carrying an ALTER CLUSTER setting: the 56-byte
// change-message header (sub-code 1, this node as source) and the body.
constexpr uint16_t SYS_SYNC_ALTER_CLUSTER = 1;
std::string sys_sync_msg(const std::string& body);
// Receiver of type 55: applies the setting; a refused one is traced.
void on_msg_sys_sync(MsgBuff* b);

// Executes an ALTER CLUSTER statement (AlterCluStmt): 188 outside the system
// database, 168 without the right, 1134 for a node id out of range, 1161 for
// adding a node that is defined. Refused with 245 while other nodes are
// alive: telling them is not built.
struct Node;
void alter_cluster(Node* stmt);

// Installs alter_cluster as the executor of ALTER CLUSTER.
void register_alter_cluster();

// Field layouts of the raw parse nodes: one table per node type lists each
// field after the node head with its name, offset and kind. Deep copy,
// structural equality and the test printer all walk these tables, so a field
// added to a node needs one line here and the three stay in step. The tables
// are constant; any thread may read them.
#pragma once

#include <cstdint>

#include "parser/node.h"

enum NodeFieldKind : uint8_t {
  NF_I32,        // int32_t, copied and compared by value
  NF_I8,         // int8_t flag or character
  NF_I16,        // int16_t
  NF_I64,        // int64_t
  NF_STR,        // NUL-terminated text, compared byte for byte
  NF_NAME,       // object name, compared by the catalog's case rule
  NF_NODE,       // Node*
  NF_LIST,       // List of Node*
  NF_NAMES,      // List of names (char*)
  NF_LISTS,      // List of Lists of Node*
  NF_CONST_VAL,  // the value payload of a ConstNode, read by its val_kind
  NF_PATTERN,    // TextPattern::left: text for '[' and 't', else a node
  NF_SHARED,     // pointer kept as it is (a cached descriptor), compared by address
};

struct NodeField {
  const char* name;
  uint16_t offset;
  NodeFieldKind kind;
};

struct NodeLayout {
  NodeTag tag;
  const char* name;
  uint16_t size;
  bool copy;     // clone_node copies the type; otherwise the copy is null
  bool compare;  // equal compares the fields; otherwise never equal
  const NodeField* fields;
  uint16_t nfields;
  uint16_t ncompare;  // equal compares this many leading fields
};

// The layout of a raw node tag, or null for a tag without one.
const NodeLayout* node_layout(NodeTag tag);

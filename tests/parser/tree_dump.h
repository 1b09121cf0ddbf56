// Test-only printer of raw parse trees as compact text, so tests compare
// whole trees as strings.
#pragma once

#include <string>

struct Node;
struct List;

namespace qvtest {
std::string dump_node(const Node* n);
std::string dump_list(const List* l);
// Without the head words parallel and dml_options, which copies drop.
std::string dump_list(const List* l, bool head);
}  // namespace qvtest

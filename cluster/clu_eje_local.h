// What the ejector kinds of other files share with those of
// clu_eje_kinds.cpp: the input an ejector's copy of a planned operator reads,
// the run of such a copy and the creation on this node.
#pragma once

#include <cstdint>
#include <functional>

#include "cluster/clu_eje.h"
#include "cluster/clu_eje_req.h"

// Calls fn with a scan over input `input` (from 1) of e whose rows are
// unpacked where `planned` keeps its output row, as the copy of the
// operator above it reads them; hashed: the producers put their routing
// hash before each row. Returns whether the input was read to its end.
bool eje_with_input(DataEj* e, const Scan* planned, const std::function<void(Scan& in)>& fn, bool hashed = false,
                    int input = 1);
// init, fn, then stop and clean of op over the workspace (also when fn
// raises).
void eje_with_op(Scan& op, char* ws, const std::function<void()>& fn);
// Runs op (a copy of a planned operator over an ejector's input) and sends
// each of its rows, built from its output cells.
void eje_run_op(DataEj* e, char* ws, Scan& op);
// Marks e as ended before its input's end (sent with its end of data).
void eje_mark_early_end(DataEj* e);
// Builds one ejector on `node` as the creation requests' servers do: in a
// memory context of its own, with the creating session's thread context,
// registered. REQUIRES: node is this node (creation elsewhere goes through
// the requests of clu_eje_req.h); 245 otherwise.
DataEj* eje_create_here(uint16_t node, int32_t wksp, const std::function<DataEj*()>& make);
// The request that creates an ejector of kind on another node: the
// operator it runs, the input and the stores of l (the kind's own fields
// are the caller's to fill).
EjeReq eje_req_of(EjeKind kind, const EjeLocal& l, Scan* op);
// This node's elements of a run's range: fill the WITH-query ejectors of
// item `step` (all at once, returning when each holds its share), or drop
// them (nothing for an element without one).
void eje_prepare_with_here(int first, int count, uint64_t tid, uint16_t step);
void eje_clean_with_here(int first, int count, uint64_t tid, uint16_t step);
// Fills the entries of g_eje_ops for the window, hierarchy, subquery and
// WITH ejectors (called by register_eje_kinds).
void register_eje_query_kinds();
// Builds one ejector a request of another node asks for: read_and_make
// reads the request and constructs the ejector in a memory context of its
// own (current meanwhile, the workspace counter from 0), which becomes the
// ejector's with the workspace the read plan reserved; registered. No
// session context: the ejector's task binds the shipped transaction.
DataEj* eje_create_served(const std::function<DataEj*()>& read_and_make);

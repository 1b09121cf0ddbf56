// The grammar test fixture: SQL text in, the dumped tree or the queued
// errors out, with the copy of every parsed tree checked on the way.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "server/list.h"
#include "parser/node_copy.h"
#include "parser/node_fields.h"
#include "parser/parse.h"
#include "server/error.h"
#include "server/mem.h"
#include "tests/parser/tree_dump.h"
#include "tests/support/test_thd.h"

namespace qvtest {

struct Case {
  const char* text;
  const char* result;
};

class GrammarTest : public ::testing::Test {
 protected:
  qvtest::ThdScope thd;

  // The tree as text, or "E<number>" and the queued errors " [L C] text".
  // Every tree that parses is also copied into a fresh context and the
  // source context deleted: the copy must print as the source (head words
  // aside) and, where every node of the tree has a comparison rule, compare
  // equal to it.
  std::string parse(const char* text, int start = 0) {
    BinMem src;
    init_bin_mem(&src, 64 * 1024, false, nullptr);
    MemCtx* saved = thd.thd().cur_mem;
    thd.thd().cur_mem = &src.head;
    std::string out;
    try {
      List* tree = start ? parse_fragment(text, start) : parse_request(nullptr, text);
      out = qvtest::dump_list(tree);
      check_copy(text, tree, &src);
    } catch (const QVEx& e) {
      out = "E" + std::to_string(e.err_no);
      for (List* c = thd.thd().parse_errors; c; c = lnext(c)) {
        auto* pe = static_cast<ParseErr*>(lfirst(c));
        out += " [L" + std::to_string(pos_line(pe->pos) + 1) + " C" + std::to_string(pos_column(pe->pos) + 1) +
               "] " + pe->text;
      }
    }
    thd.thd().cur_mem = saved;
    src.head.clear(&src.head);
    return out;
  }

  static bool comparable(const Node* n) {
    if (!n || (n->tag >= T_Boolean && n->tag <= T_BitString) || n->tag == T_CreateTabStmt ||
        n->tag == T_CheckPointStmt)
      return true;
    const NodeLayout* l = node_layout(n->tag);
    if (!l || !l->compare) return false;
    for (uint16_t i = 0; i < l->nfields; ++i) {
      const NodeField& f = l->fields[i];
      if (f.kind != NF_NODE && f.kind != NF_LIST && f.kind != NF_LISTS) continue;
      const void* p = *reinterpret_cast<void* const*>(reinterpret_cast<const char*>(n) + f.offset);
      if (f.kind == NF_NODE && !comparable(static_cast<const Node*>(p))) return false;
      if (f.kind == NF_LIST && !all_comparable(static_cast<const List*>(p))) return false;
      if (f.kind == NF_LISTS)
        for (const List* c = static_cast<const List*>(p); c; c = lnext(c))
          if (!all_comparable(static_cast<const List*>(lfirst(c)))) return false;
    }
    return true;
  }

  static bool all_comparable(const List* l) {
    for (; l; l = lnext(l))
      if (!comparable(static_cast<const Node*>(lfirst(l)))) return false;
    return true;
  }

  void check_copy(const char* text, List* tree, BinMem* src) {
    BinMem dst;
    init_bin_mem(&dst, 64 * 1024, false, nullptr);
    List* copy = clone_list(&dst.head, tree);
    // Statements without a copy rule copy to null.
    List* copied = nullptr;
    for (List* a = tree; a; a = lnext(a)) {
      auto* n = static_cast<Node*>(lfirst(a));
      const NodeLayout* l = n && is_raw_tag(n->tag) ? node_layout(n->tag) : nullptr;
      copied = lappend(copied, l && !l->copy ? nullptr : n);
    }
    std::string expected = qvtest::dump_list(copied, false);
    for (List *a = tree, *b = copy; a; a = lnext(a), b = lnext(b)) {
      if (comparable(static_cast<Node*>(lfirst(a)))) {
        EXPECT_TRUE(equal(lfirst(a), lfirst(b))) << "copy of: " << text;
      }
    }
    src->head.reset(&src->head);
    EXPECT_EQ(qvtest::dump_list(copy, false), expected) << "copy of: " << text;
    dst.head.clear(&dst.head);
  }

  void check(const Case* cases, size_t n, int start) {
    for (size_t i = 0; i < n; ++i)
      EXPECT_EQ(parse(cases[i].text, start), cases[i].result) << "input: " << cases[i].text;
  }
};

}  // namespace qvtest

// The cancel of a run and the creation requests between two processes:
// this process is node 2, a forked child node 3 holding ejectors of a run.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cluster/clu_eje.h"
#include "cluster/clu_eje_isrc.h"
#include "cluster/clu_eje_req.h"
#include "cluster/clu_idx_pick.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_rmc.h"
#include "cluster/clu_setup.h"
#include "net/sys_var.h"
#include "server/err_no.h"
#include "server/mem.h"
#include "query/eval_node.h"
#include "tests/cluster/node_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/test_thd.h"
#include "types/type_ids.h"

namespace {

constexpr uint64_t kTid = uint64_t{2} << 48 | 77;

// A test-only multi-node call answering its body's length and byte sum.
constexpr int16_t kEcho = 50;
int echo(uint16_t, const unsigned char* body, int len, unsigned char* out, int) {
  uint32_t sum = 0;
  for (int i = 0; i < len; i++) sum += body[i];
  memcpy(out, &len, 4);
  memcpy(out + 4, &sum, 4);
  return 8;
}

// An ejector of the run, fired (as if its task were queued) or not.
void hold_ejector(uint16_t step, uint8_t lpu, bool fired) {
  EjeArgs a;
  a.tid = kTid;
  a.step = step;
  a.lpu = lpu;
  a.pe_node = 2;
  auto* e = new DataEj(a, EJE_TAG_RESULT + 100, 1, 0);
  e->mem_ctx = &create_link_mem(g_mem, false)->head;
  e->fired = fired ? 1 : 0;
  reg_ejector(e);
}

// Node 3 holds the run's ejectors before it serves, so that no request
// of this node finds them half registered.
void become_node(uint16_t me, int port) {
  become_loopback_node(me, port,
                       {.ids = {2, 3}, .serve = SERVE_RFC | SERVE_RPC | SERVE_RMC | SERVE_CLU_MSG, .handlers = [me] {
                          register_eje_reqs();
                          set_rmc_handler(kEcho, echo);
                          if (me != 3) return;
                          init_eject_system();
                          // 300 fired ejectors (more than a byte counts) and one never fired.
                          for (int i = 0; i < 300; i++)
                            hold_ejector(static_cast<uint16_t>(1 + i / 200), static_cast<uint8_t>(i % 200), true);
                          hold_ejector(9, 0, false);
                        }});
}

std::vector<uint16_t> cancel(std::vector<uint16_t> nodes) {
  std::vector<uint16_t> counts(nodes.size(), 0xEEEE);
  rmc_cancel_ejector(nodes.data(), static_cast<int>(nodes.size()), kTid, 9, counts.data());
  return counts;
}

}  // namespace

TEST(EjeCancelNodes, ANodeAnswersItsFiredEjectorsPastOneByteAndNothingTheSecondTime) {
  quiesce_before_fork();
  TwoNodes nodes(become_node);
  ASSERT_TRUE(nodes.forked());
  qvtest::ThdScope thd;
  // A chain onto an ejector of this node's run is taken, again (the first
  // chain replaced); one onto no ejector, or onto another node's run,
  // fails with 1155.
  EjeArgs chained;
  chained.tid = kTid;
  chained.step = 30;
  chained.eje_mode = 6;
  chained.pe_node = 2;
  for (int k = 0; k < 2; k++)
    EXPECT_EQ(outcome_of([&] { rfc_cre_subqry_chain(nullptr, PE{3, 0}, 1, chained); }).err_no, 0) << k;
  Outcome no_host = outcome_of([&] { rfc_cre_subqry_chain(nullptr, PE{3, 0}, 8, chained); });
  EXPECT_EQ(no_host.err_no, err::EJE_CHAIN_FAILED);
  EXPECT_EQ(no_host.level, ERR_ERROR);
  // With DEBUG_PRINT on, the key of the missing host is printed first.
  g_debug_print = 1;
  testing::internal::CaptureStdout();
  Outcome here = outcome_of([&] { rfc_cre_subqry_chain(nullptr, PE{2, 5}, 8, chained); });
  std::string printed = testing::internal::GetCapturedStdout();
  g_debug_print = 0;
  EXPECT_EQ(here.err_no, err::EJE_CHAIN_FAILED);
  EXPECT_NE(printed.find("Error(1155),tid:" + std::to_string(kTid) + ", step:8, lpu:5\r\n"), std::string::npos)
      << printed;
  EjeArgs foreign = chained;
  foreign.tid = uint64_t{3} << 48 | 77;
  EXPECT_EQ(outcome_of([&] { rfc_cre_subqry_chain(nullptr, PE{3, 0}, 1, foreign); }).err_no, err::EJE_CHAIN_FAILED);

  // Node 3 owes 300 receipts; this node, without ejectors of the run, 0.
  EXPECT_EQ(cancel({3, 2}), (std::vector<uint16_t>{300, 0}));
  // Cancelled already: none counts again.
  EXPECT_EQ(cancel({3}), (std::vector<uint16_t>{0}));

  // A body of several buffers reaches every target whole.
  std::vector<unsigned char> big(static_cast<size_t>(clu_cfg.msg_data_size) * 3 + 17);
  uint32_t sum = 0;
  for (size_t i = 0; i < big.size(); i++) sum += big[i] = static_cast<unsigned char>(i * 7);
  uint16_t both[2] = {3, 2};
  int32_t got[4] = {};
  rmc_call(kEcho, both, 2, RMC_ALL_ALIVE, big.data(), static_cast<int>(big.size()), got, 8, 8);
  for (int k = 0; k < 2; k++) {
    EXPECT_EQ(got[2 * k], static_cast<int32_t>(big.size())) << "target " << k;
    EXPECT_EQ(static_cast<uint32_t>(got[2 * k + 1]), sum) << "target " << k;
  }

  // Dropping or preparing a WITH item that node 3 does not hold (never
  // made, or dropped already) answers without error, also twice.
  uint16_t three[1] = {3};
  for (int k = 0; k < 2; k++) {
    EXPECT_EQ(outcome_of([&] { rmc_clean_with_qry_ej(three, 1, 0, 2, kTid, 40); }).err_no, 0) << k;
    EXPECT_EQ(outcome_of([&] { rmc_prepare_with_qry_ej(three, 1, 0, 2, kTid, 40); }).err_no, 0) << k;
  }
  // Another node's run is not this node's to fill or drop.
  uint64_t theirs = uint64_t{3} << 48 | 77;
  EXPECT_EQ(outcome_of([&] { rmc_clean_with_qry_ej(three, 1, 0, 2, theirs, 40); }).err_no, err::RFC_ARG);
  // The index-source creation across the pipe: node 3 refuses a run that
  // is not the builder's, more keys than a source sorts, a missing
  // expression, a key type without a compare routine and a file key it
  // never handed out.
  {
    QVVar one = cells::of<int32_t>(1), pos = cells::of<int64_t>(7);
    Eval* exprs[2] = {make_const_node(curr_mem(), &one, TYPE_INTEGER), make_const_node(curr_mem(), &pos, TYPE_BIGINT)};
    Eval* no_pos[2] = {exprs[0], nullptr};
    constexpr int kMany = IDX_PICK_KEYS_MAX + 1;
    std::vector<Eval*> many(kMany + 1, exprs[0]);
    many[kMany] = exprs[1];
    std::vector<int32_t> many_types(kMany, TYPE_INTEGER);
    int32_t good[1] = {TYPE_INTEGER}, uncomparable[1] = {60};
    uint32_t stores[2] = {5, 6};
    const uint64_t theirs = uint64_t{3} << 48 | 78;
    struct Case {
      const char* what;
      std::function<void()> call;
      int err;
    };
    for (const Case& c : std::vector<Case>{
             {"a run of another node than the builder's",
              [&] { rpc_cre_isrc_scan_ej(nullptr, 3, PE{2, 0}, theirs, 1, 1, 1, exprs, good, stores, 2); },
              err::RFC_ARG},
             {"more keys than a source sorts",
              [&] {
                rpc_cre_isrc_scan_ej(nullptr, 3, PE{2, 0}, kTid + 1, 1, 1, kMany, many.data(), many_types.data(),
                                     stores, 2);
              },
              err::RFC_ARG},
             {"no row position",
              [&] { rpc_cre_isrc_scan_ej(nullptr, 3, PE{2, 0}, kTid + 1, 1, 1, 1, no_pos, good, stores, 2); },
              err::RFC_ARG},
             {"a key type that cannot compare",
              [&] { rpc_cre_isrc_scan_ej(nullptr, 3, PE{2, 0}, kTid, 1, 1, 1, exprs, uncomparable, stores, 2); },
              err::NO_COMP_FUNC},
             {"a file key never handed out",
              [&] { rpc_abort(clu::rpc_read_isrc_file(3, PE{2, 0}, kTid, 0, 2, 0x100000003ull)); }, err::RFC_ARG},
         })
      EXPECT_EQ(cells::raised(c.call), c.err) << c.what;
  }

  // A creation whose target or range holds a node that is not alive fails
  // with 1125 before anything is sent, as do the four requests of the WITH
  // items; a cancel there answers 0.
  nodes.kill_child();
  std::vector<PeItem> saved_tab = eje_pe_tab;
  int32_t saved_num = EJE_PE_NUM;
  eje_pe_tab = {{2, 0}, {3, 0}};
  EJE_PE_NUM = 2;
  EjeArgs a;
  a.tid = kTid;
  a.start = 0;
  a.count = 2;
  EjeReq q;
  q.kind = EK_DISTINCT;
  Outcome multi = outcome_of([&] { rmc_cre_ej(nullptr, a, q); });
  Outcome single = outcome_of([&] { rfc_cre_ej(nullptr, PE{3, 0}, a, q); });
  EjeReq ref;
  ref.kind = EK_WITHREF;
  ref.with_step = 40;
  const std::pair<const char*, std::function<void()>> with_codes[] = {
      {"create", [&] { rmc_cre_with_qry_ej(nullptr, three, 1, 0, 2, kTid, 40, 0, nullptr, 0, nullptr); }},
      {"prepare", [&] { rmc_prepare_with_qry_ej(three, 1, 0, 2, kTid, 40); }},
      {"drop", [&] { rmc_clean_with_qry_ej(three, 1, 0, 2, kTid, 40); }},
      {"reference", [&] { rmc_cre_ej_on(nullptr, three, 1, a, ref); }},
  };
  std::vector<Outcome> with_out;
  for (const auto& w : with_codes) with_out.push_back(outcome_of(w.second));
  eje_pe_tab = saved_tab;
  EJE_PE_NUM = saved_num;
  EXPECT_EQ(multi.err_no, err::NODE_FAILED);
  EXPECT_EQ(multi.level, ERR_ERROR);
  EXPECT_EQ(single.err_no, err::NODE_FAILED);
  for (size_t k = 0; k < with_out.size(); k++) {
    EXPECT_EQ(with_out[k].err_no, err::NODE_FAILED) << with_codes[k].first;
    EXPECT_EQ(with_out[k].level, ERR_ERROR) << with_codes[k].first;
  }
  EXPECT_EQ(cancel({3}), (std::vector<uint16_t>{0}));
}

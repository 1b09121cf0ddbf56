// The PCRE allocation hooks: patterns, study data and match work space are
// accounted in the current memory context, freed through their owner header,
// released with the context, and an allocation failure reaches the library as
// its own out-of-memory result rather than an exception.
#include <gtest/gtest.h>
#include <pcre.h>

#include "server/mem.h"
#include "tests/support/test_thd.h"
#include "text/pcre_mem.h"

namespace {

class PcreHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    install_pcre_hooks();
    ctx_ = create_bin_mem(nullptr, 64 * 1024, false);
    scope_.thd().cur_mem = &ctx_->head;
  }
  void TearDown() override {
    scope_.thd().cur_mem = &scope_.thd().thd_mem.head;
    ctx_->head.clear(&ctx_->head);
    mc_free(ctx_);
  }
  pcre* compile(const char* pattern) {
    const char* err = nullptr;
    int off = 0;
    pcre* re = pcre_compile(pattern, 0, &err, &off, nullptr);
    EXPECT_NE(re, nullptr) << pattern << ": " << (err ? err : "") << " at " << off;
    return re;
  }

  qvtest::ThdScope scope_;
  BinMem* ctx_ = nullptr;
};

TEST_F(PcreHooks, CompileStudyAndMatchAllocateFromTheCurrentContext) {
  pcre* re = compile("(\\d+)-(\\w+)");
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(mc_owner(re), &ctx_->head);
  uint64_t after_compile = bin_mem_in_use(ctx_);
  EXPECT_GT(after_compile, 0u);

  const char* err = nullptr;
  pcre_extra* extra = pcre_study(re, 0, &err);
  ASSERT_NE(extra, nullptr) << (err ? err : "no study data");
  EXPECT_GT(bin_mem_in_use(ctx_), after_compile);

  const char subject[] = "id 42-abc;";
  int ov[30];
  int rc = pcre_exec(re, extra, subject, sizeof subject - 1, 0, 0, ov, 30);
  ASSERT_EQ(rc, 3);
  EXPECT_EQ(std::string(subject + ov[2], ov[3] - ov[2]), "42");
  EXPECT_EQ(std::string(subject + ov[4], ov[5] - ov[4]), "abc");

  // pcre_free finds the owner through the header even when another context
  // is current.
  scope_.thd().cur_mem = &scope_.thd().thd_mem.head;
  pcre_free_study(extra);
  pcre_free(re);
  pcre_free(nullptr);
  EXPECT_EQ(bin_mem_in_use(ctx_), 0u);
}

TEST_F(PcreHooks, BackReferenceWorkSpaceIsReturned) {
  // With no ovector the matcher borrows work space for the back reference.
  pcre* re = compile("(a+)b\\1");
  ASSERT_NE(re, nullptr);
  uint64_t used = bin_mem_in_use(ctx_);
  EXPECT_EQ(pcre_exec(re, nullptr, "xaabaa", 6, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(bin_mem_in_use(ctx_), used);
  pcre_free(re);
}

TEST_F(PcreHooks, PatternsDieWithTheirContext) {
  for (const char* p : {"^[a-z]+$", "(x|y)*z", "\\bword\\b"}) ASSERT_NE(compile(p), nullptr);
  EXPECT_GT(bin_mem_in_use(ctx_), 0u);
  ctx_->head.reset(&ctx_->head);
  EXPECT_EQ(bin_mem_in_use(ctx_), 0u);
}

void* refuse(MemCtx*, uint32_t) { return nullptr; }

TEST_F(PcreHooks, OutOfMemoryIsReportedByTheLibrary) {
  MemCtx empty{};
  empty.alloc = refuse;
  empty.unlocked_alloc = refuse;
  scope_.thd().cur_mem = &empty;
  EXPECT_EQ(LocalPcreMalloc(16), nullptr);
  const char* err = nullptr;
  int off = 0;
  pcre* re = pcre_compile("abc", 0, &err, &off, nullptr);
  EXPECT_EQ(re, nullptr);
  EXPECT_NE(err, nullptr);
}

}  // namespace

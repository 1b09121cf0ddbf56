// Host facts and the random seed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "server/config.h"
#include "server/host_info.h"

namespace {

TEST(HostInfo, GeneratorStepAndSeedsAgreeWithoutGuidBytes) {
  uint32_t s = 0;
  EXPECT_EQ(qv_rand_next(&s), 0u);  // bits 16..30 of 12345
  // The state keeps all 32 bits and only the result is cut to 15, so a first result of 0 does not
  // mean the state stayed 0.
  EXPECT_EQ(s, 12345u);
  EXPECT_EQ(qv_rand_next(&s), ((12345u * 1103515245u + 12345u) >> 16) & 0x7fff);

  // With g_my_node_id 0 the clock drops out, so both seeds are fixed.
  int32_t node = g_my_node_id;
  g_my_node_id = 0;
  memset(guid_head, 0, sizeof guid_head);
  guid_head[0] = guid_head[1] = guid_head[8] = 0xff;  // bytes outside 2..7 never enter
  init_rand_mgr();
  uint32_t with_guid = rand_seed;
  qv_srand();
  EXPECT_EQ(rand_seed, with_guid);
  // Byte 5 is the top byte of the little-endian word in bytes 2 to 5, so this sets the start value
  // 0x80000000. The expected seed is that value after three generator steps.
  guid_head[5] = 0x80;
  init_rand_mgr();
  uint32_t expect = 0x80000000u;
  for (int i = 0; i < 3; i++) expect = expect * 1103515245u + 12345u;
  EXPECT_EQ(rand_seed, expect);
  g_my_node_id = node;
  memset(guid_head, 0, sizeof guid_head);
}

TEST(HostInfo, SysInfoRecordAndMac) {
  unsigned char rec[64];
  // The filler makes a word that get_sys_info leaves unwritten fail the zero checks below.
  memset(rec, 0xee, sizeof rec);
  get_sys_info(rec);
  int32_t words[16];
  memcpy(words, rec, sizeof rec);
  for (int i = 0; i < 9; i++) EXPECT_EQ(words[i], 0) << i;
  EXPECT_EQ(words[9], 1);
  EXPECT_EQ(words[10], 2);
  EXPECT_EQ(words[11], sysconf(_SC_PAGESIZE));
  for (int i = 12; i < 16; i++) EXPECT_EQ(words[i], 0) << i;
  unsigned char mac[6];
  // Only the return value is checked; the address bytes depend on the machine.
  EXPECT_EQ(get_network_mac(mac), 1);
  EXPECT_EQ(get_cpu_load(), 50);
}

}  // namespace

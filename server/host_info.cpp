// Host information and the random seed: the first Ethernet hardware address,
// the system-information record with the page size, a fixed load figure and
// the seeding of rand_seed.
#include "server/host_info.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "server/clock.h"
#include "server/config.h"

uint32_t rand_seed = 0;
unsigned char guid_head[10] = {};
unsigned char g_sys_info[64] = {};

namespace {

uint32_t step(uint32_t s) { return s * 1103515245u + 12345u; }

// The product is formed in 64 bits and cut to its low 32, so the fast-changing microsecond digits
// stay in the word.
uint32_t clock_node_word() {
  int64_t t = local_time_us();
  return static_cast<uint32_t>(static_cast<int64_t>(g_my_node_id) * t);
}

}  // namespace

uint32_t qv_rand_next(uint32_t* seed) {
  *seed = step(*seed);
  // The low bits of this generator repeat with short periods, so the result is taken from higher
  // ones. From seed 0 the first step gives 12345 and returns 0; the second gives 3554416254 and
  // returns 21468.
  return (*seed >> 16) & 0x7fff;
}

int get_network_mac(unsigned char mac[6]) {
  memset(mac, 0, 6);
  // The socket is never connected; it only serves as the descriptor that the interface ioctl
  // needs.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  for (int i = 0; i < 4; i++) {
    ifreq req = {};
    snprintf(req.ifr_name, sizeof req.ifr_name, "eth%d", i);
    if (ioctl(fd, SIOCGIFHWADDR, &req) == 0) {
      memcpy(mac, req.ifr_hwaddr.sa_data, 6);
      break;
    }
  }
  close(fd);
  return 1;
}

HostInfo g_host_info{.network_mac = get_network_mac};

void get_sys_info(unsigned char* record) {
  memset(record, 0, 64);
  int32_t words[3] = {1, 2, static_cast<int32_t>(sysconf(_SC_PAGESIZE))};
  memcpy(record + 9 * 4, words, sizeof words);
}

int get_cpu_load() { return 50; }

// Each byte of the clock word is ORed with one or two GUID bytes, so guid_head has to be filled
// before this runs.
void init_rand_mgr() {
  uint32_t c = clock_node_word();
  uint32_t s = ((c & 0xff) | guid_head[2] | guid_head[6]) |
               (((c >> 8 & 0xff) | guid_head[3] | guid_head[7]) << 8) |
               (((c >> 16 & 0xff) | guid_head[4]) << 16) |
               (((c >> 24 & 0xff) | guid_head[5]) << 24);
  rand_seed = step(step(step(s)));
}

void qv_srand() { rand_seed = step(step(step(clock_node_word()))); }

// Facts about the host (hardware address, page size, processor load) and
// the seed of the server's own random-number generator, which DDL draws
// from to make generated names unique.
#pragma once

#include <cstdint>

// Generator state; one step is seed = seed * 1103515245 + 12345 (mod 2^32).
// Unguarded: concurrent draws may repeat a value, which only costs a retry.
extern uint32_t rand_seed;
// Node part of GUIDs, written by the id generator before init_rand_mgr.
extern unsigned char guid_head[10];
// 64-byte record: words 9.. hold 1, 2, the page size, then two zero int64s.
extern unsigned char g_sys_info[64];

// One generator step; returns bits 16..30 of the new seed (0..32767).
uint32_t qv_rand_next(uint32_t* seed);

// Copies the hardware address of the first of eth0..eth3 that has one into
// mac (zeros when none); 0 only when no socket could be opened.
int get_network_mac(unsigned char mac[6]);
// The host facts the id generator asks for; tests replace them to see the
// GUID of a given host. {get_network_mac} by default.
struct HostInfo {
  int (*network_mac)(unsigned char mac[6]);
};
extern HostInfo g_host_info;
void get_sys_info(unsigned char* record);
int get_cpu_load();
// Seeds rand_seed from the clock, g_sys_timez, g_my_node_id and guid_head.
void init_rand_mgr();
// The same without the GUID bytes.
void qv_srand();

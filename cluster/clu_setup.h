// The cluster file SETUP/cluster.ini and the node table built from it. The
// file is a fixed sequence of key = value tokens: the global settings, then
// one entry per node (id, rack, gates, roles, units, store weight, state).
// load_cluster_setups reads it once at start-up, before any manager, into
// the membership words of storage/remote_call.h and clu_cfg; without the
// file the node starts as the single-node cluster. A file it cannot use ends
// the process with status 3 after a line under "CLU_SETUP" in TRACE.LOG.
// Parsing is kept apart from the globals (parse_cluster_file) so that the
// watchdog and tests read the file the same way the server does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "storage/remote_call.h"

constexpr int CLU_PROTO_UDP = 1, CLU_PROTO_IB = 3, CLU_PROTO_RDMA = 4;

// The global settings; the initialisers are the values of a node without
// cluster.ini.
struct CluSettings {
  int32_t clu_protocol = CLU_PROTO_UDP;
  int32_t msg_gate_num = 1;    // gates per node, 1..4
  int32_t msg_dev_num = 1;     // IB only
  int32_t msg_thd_num = 1;     // IB only
  int32_t max_send_win = 128;  // per-peer send window; the transport caps it at 254
  bool msg_have_crc = false;
  bool merge_small_msg = false;
  int32_t max_msg_size = 32768;        // largest datagram, 512..65535
  int32_t msg_data_size = 32768 - 200; // payload budget per datagram
  int32_t msg_timeout = 10000;         // transport tick: msg_timeout / 10 microseconds
  int32_t rpc_wind_num = 8;
  int32_t eje_wind_num = 8;
  int32_t max_shake_time = 0;
  bool check_rack = false;
};
extern CluSettings clu_cfg;

// What the file says, before it is applied to the globals.
struct CluFile {
  CluSettings cfg;
  int32_t max_node_num = 1;
  int32_t master_grp_num = 1;
  int32_t my_nid = 0;        // 0: detect from the host addresses
  int32_t clu_node_num = 0;  // highest NID defined
  std::vector<CluNode> nodes;         // by node id; index 0 unused
  std::vector<MasterPair> masters;    // master_grp_num pairs (major, spare)
  std::vector<uint16_t> stosrvs;      // S nodes in file order
};

// Reads the next key = value token. key holds up to 63 characters, value up
// to 511 (buffers of 64 and 512 bytes). False at the end of the file or on a
// token it cannot take (an empty key or value, a quote inside a key, an
// over-long key or value, an unclosed quote); *bad tells the latter apart.
bool read_setup(FILE* f, char* key, char* value, bool* bad = nullptr);

// Fills the gates of node entry n (n->gates) from a PORTS value, pairs of
// "a.b.c.d:port" joined by ","; true when exactly gate_num well-formed
// pairs were found.
bool parse_node_ports(CluNode* n, int gate_num, const char* text);

// Reads a whole file. False with the message that ends loading in *error
// ("cluster.ini format error." and the others of the loader).
bool parse_cluster_file(FILE* f, CluFile& out, std::string* error);

// The node whose gate-0 address is one of this host's IPv4 addresses, in the
// order the resolver gives them; 0 when none.
int32_t detect_node_id(const CluFile& file);

// Sets the membership words, clu_cfg and g_my_node_id from a parsed file
// (my_id already known), the own record alive, mirror_nid from the first
// master group naming this node. REQUIRES: no other thread reads them yet.
void apply_cluster_file(const CluFile& file, int32_t my_id);

// Path of cluster.ini for the program folder (null: relative to the working
// directory).
std::string cluster_file_path(const char* folder);

// Start-up: reads cluster.ini beside the program folder, or starts the
// single-node cluster when there is none; ends the process with status 3 on a
// file it cannot use.
void load_cluster_setups(const char* folder);
// The loader without the exit: 0 loaded, 1 no file (single node set up),
// -1 a fault whose message is in *error (the globals untouched).
int try_load_cluster_setups(const char* folder, std::string* error);

// Rewrites the file loaded last from clu_cfg and the node table; every STATE
// is written DETECT. False when the file cannot be written.
bool save_cluster_setups();
// The text save_cluster_setups writes.
std::string format_cluster_setups();

// Node entries of the cluster file at path: 1 when the file is missing or
// unusable (the server then runs alone or does not start).
int cluster_file_node_count(const std::string& path);

// Processing elements: one (node, unit) pair per processing unit of the
// worker nodes.
struct PeItem {
  uint16_t node;
  uint16_t unit;
};
extern std::vector<PeItem> pe_tab;
extern int32_t PE_NUM;
// The processing elements parallel plans place their ejectors on: every
// entry of pe_tab (the units of every live node), set with it; kept apart
// so that tests can place plans on chosen elements.
extern std::vector<PeItem> eje_pe_tab;
extern int32_t EJE_PE_NUM;
// Installs tab as pe_tab and as eje_pe_tab.
void set_pe_tab(std::vector<PeItem> tab);
// The range indices of a run placed on this node alone start at this base:
// index EJE_HERE_BASE + j is this node's j-th entry of eje_pe_tab (modulo
// their number), so that every ejector of the run, whose range it carries,
// sends only to this node's elements.
constexpr int EJE_HERE_BASE = 1 << 24;
// The number of this node's entries of eje_pe_tab.
int eje_here_num();
// The element of range index `index` (as above; else eje_pe_tab's entry
// index mod EJE_PE_NUM). The table must not be empty.
const PeItem& eje_pe(int index);
// The single-node table: max_parallel units of node 1.
void build_single_pe_tab(uint16_t node, int units);

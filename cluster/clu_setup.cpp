// The cluster file reader and writer and the node table it builds. Keys come
// in one fixed order; the position decides the meaning. Everything the
// tables are indexed by (node ids, master slots, key and value lengths) is
// checked before use, so that a wrong file ends the start with a message
// instead of writing outside a table.
#include "cluster/clu_setup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "cluster/local_cluster.h"
#include "server/boot.h"
#include "server/config.h"
#include "server/log.h"
#include "storage/remote_call.h"
#include "text/str_util.h"

// Loading runs in two stages: the file is parsed and checked into a local CluFile, and only a
// complete, valid one is copied into the global node, master and storage server tables. A missing
// file gives a cluster of one node instead. The processing element tables are replaced as a whole
// and looked up by index. The path of the last load is remembered, so that the current settings
// can be written back to the same file.
CluSettings clu_cfg;
// Filled together with eje_pe_tab by set_pe_tab, with equal content; PE_NUM and EJE_PE_NUM must
// match the sizes, so change them only there.
std::vector<PeItem> pe_tab;
int32_t PE_NUM = 0;
std::vector<PeItem> eje_pe_tab;
int32_t EJE_PE_NUM = 0;

namespace {

// Both sizes include the terminating zero: a key has at most 63 characters, a value at most 511.
constexpr int kKeyMax = 64, kValueMax = 512;
constexpr const char* kFormatError = "cluster.ini format error.";

std::string loaded_path;  // the file the last load read, for save_cluster_setups

// The characters an unquoted key or value may have. Comma, colon and minus are not among them, so
// gate lists and negative numbers must be quoted.
bool token_char(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.'; }

// Leading decimal number: optional sign, digits; no digits reads 0; clamped
// to the int32 range.
int32_t read_int(const char* s) {
  while (*s == ' ' || *s == '\t') s++;
  bool neg = *s == '-';
  if (*s == '-' || *s == '+') s++;
  int64_t v = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    v = v * 10 + (*s - '0');
    // Holding v at 2147483648 keeps any number of digits from overflowing the 64-bit sum. It is
    // one above INT32_MAX, so its negation is exactly INT32_MIN and the final clamp handles both
    // signs.
    if (v > INT32_MAX) v = int64_t{INT32_MAX} + 1;
  }
  v = neg ? -v : v;
  return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

// Holds the current pair of the file. Each next() overwrites key and value, so a value must be
// used or copied before the next read. The file is borrowed; the caller closes it.
struct Reader {
  FILE* f;
  char key[kKeyMax];
  char value[kValueMax];
  bool bad = false;
  bool next() { return read_setup(f, key, value, &bad); }
  bool is(const char* name) const { return astricmp(key, name) == 0; }
  // The next token must carry this key.
  bool expect(const char* name) { return next() && is(name); }
};

// Fills the groups without masters of their own by repeating the defined ones: with 2 of 5
// defined, groups 2, 3 and 4 take the pairs of 0, 1 and 0. defined must be at least 1, as it is
// the divisor.
void set_masters_cyclic(CluFile& out, int defined) {
  for (int g = defined; g < out.master_grp_num; g++) out.masters[g] = out.masters[g % defined];
}

// Returns false so that a caller can report and leave in one statement; error may be null when
// nobody wants the text.
bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// The gate list as save_cluster_setups writes it.
std::string ports_text(const CluNode& n, int gates) {
  // Gives address:port pairs joined by commas, the form parse_node_ports reads. Gates are stored
  // in network byte order, hence ntohs for the port.
  std::string s;
  for (int i = 0; i < gates; i++) {
    char addr[INET_ADDRSTRLEN] = "";
    in_addr a{};
    a.s_addr = static_cast<uint32_t>(n.gates[i].addr);
    inet_ntop(AF_INET, &a, addr, sizeof addr);
    if (i) s += ",";
    s += addr;
    s += ":" + std::to_string(ntohs(n.gates[i].port));
  }
  return s;
}

}  // namespace

// Reads one key=value pair, character by character. False without bad means there was no complete
// pair, as at the end of the file; false with bad means a broken one. Characters with no meaning
// are skipped until a value has begun, so blanks around '=' and a '#' before a key do no harm.
bool read_setup(FILE* f, char* key, char* value, bool* bad) {
  int kn = 0, vn = 0;
  bool in_value = false;
  key[0] = value[0] = 0;
  if (bad) *bad = false;
  // Terminates both texts and accepts the pair only if neither is empty.
  auto finish = [&]() {
    key[kn] = value[vn] = 0;
    return kn > 0 && vn > 0;
  };
  auto broken = [&]() {
    key[kn] = value[vn] = 0;
    if (bad) *bad = true;
    return false;
  };
  for (;;) {
    int c = fgetc(f);
    if (c == EOF) return finish();
    if (token_char(c)) {
      if (in_value) {
        // One place stays reserved for the terminating zero that finish and broken write at
        // key[kn] and value[vn].
        if (vn >= kValueMax - 1) return broken();
        value[vn++] = static_cast<char>(c);
      } else {
        if (kn >= kKeyMax - 1) return broken();
        key[kn++] = static_cast<char>(c);
      }
      continue;
    }
    if (c == '=' && !in_value) {
      in_value = true;
      continue;
    }
    // A quoted value runs to the same quote character, so it may contain commas, colons, blanks
    // and the other kind of quote. A quote before '=' or one never closed is broken.
    if (c == '\'' || c == '"') {
      if (!in_value) return broken();
      for (;;) {
        int d = fgetc(f);
        if (d == EOF) return broken();
        if (d == c) return finish();
        if (vn >= kValueMax - 1) return broken();
        value[vn++] = static_cast<char>(d);
      }
    }
    // A semicolon makes the rest of the line a comment. It also ends an unquoted value, through
    // the test below.
    if (c == ';') {
      int d;
      while ((d = fgetc(f)) != EOF && d != '\n') {
      }
    }
    // Any other character ends an unquoted value, but only once it has begun; in "KEY = 5" the
    // blank after '=' is passed over.
    if (in_value && vn > 0) return finish();
  }
}

// Splits the list at commas and stores each pair in network byte order. Gates before a faulty pair
// are already written when it returns false, so n must not be used then.
bool parse_node_ports(CluNode* n, int gate_num, const char* text) {
  int count = 0;
  const char* p = text;
  while (*p) {
    const char* end = strchr(p, ',');
    size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
    std::string pair(p, len);
    size_t colon = pair.find(':');
    // The count is tested before gates[count] is written, against both the configured number and
    // the size of the array.
    if (colon == std::string::npos || count >= gate_num || count >= MAX_NODE_GATES) return false;
    in_addr a{};
    if (inet_pton(AF_INET, pair.substr(0, colon).c_str(), &a) != 1) return false;
    std::string port = pair.substr(colon + 1);
    // With digits only and at most five of them, read_int cannot meet a sign or clamp; 99999 gets
    // through here and fails the range test below.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    int32_t v = read_int(port.c_str());
    if (v < 1 || v > 65535) return false;
    n->gates[count].addr = a.s_addr;
    n->gates[count].port = htons(static_cast<uint16_t>(v));
    count++;
    if (!end) break;
    p = end + 1;
  }
  // Fewer gates than MSG_PORT_NUM are refused as well, since every node must have the same number.
  return count == gate_num;
}

// Reads the general settings in their fixed order, then one block for each node, then checks what
// can be judged only with all nodes known. On false, out may be partly filled.
bool parse_cluster_file(FILE* f, CluFile& out, std::string* error) {
  out = CluFile{};
  CluSettings& c = out.cfg;
  Reader r{f, {}, {}};
  auto format = [&]() { return fail(error, kFormatError); };
  // Takes the next pair, which must have the given name, and stores its number; a key out of place
  // therefore fails right where it stands.
  auto number = [&](const char* name, int32_t* v) {
    if (!r.expect(name)) return false;
    *v = read_int(r.value);
    return true;
  };

  int32_t v;
  // Checked before the node table is sized from it; the same holds for the group count and the
  // master table.
  if (!number("MAX_NODES", &out.max_node_num) || out.max_node_num < 1 || out.max_node_num > MAX_NODE_ID) return format();
  if (!number("MASTER_GRPS", &out.master_grp_num) || out.master_grp_num < 1 || out.master_grp_num > MAX_MASTER_GRPS)
    return format();
  if (!r.expect("PROTOCOL")) return format();
  if (astricmp(r.value, "UDP") == 0) c.clu_protocol = CLU_PROTO_UDP;
  else if (astricmp(r.value, "IB") == 0) c.clu_protocol = CLU_PROTO_IB;
  else if (astricmp(r.value, "RDMA") == 0) c.clu_protocol = CLU_PROTO_RDMA;
  else return fail(error, std::string(r.value) + " protocol not supported.");
  if (!number("MSG_PORT_NUM", &c.msg_gate_num)) return format();
  if (c.msg_gate_num < 1 || c.msg_gate_num > MAX_NODE_GATES) return fail(error, "cluster.ini MSG_PORT_NUM error.");
  // These two keys belong to the file only under IB. With another protocol they would stand where
  // MAX_SEND_WIN is expected and fail the parse.
  if (c.clu_protocol == CLU_PROTO_IB) {
    if (!number("MSG_DEV_NUM", &c.msg_dev_num)) return format();
    if (c.msg_dev_num < 1 || c.msg_dev_num > 2 || c.msg_dev_num > c.msg_gate_num)
      return fail(error, "cluster.ini MSG_DEV_NUM(must 1-2 and <=MSG_PORT_NUM).");
    if (!number("MSG_THD_NUM", &c.msg_thd_num)) return format();
  }
  if (!number("MAX_SEND_WIN", &c.max_send_win)) return format();
  if (!number("MSG_HAVE_CRC", &v)) return format();
  c.msg_have_crc = v != 0;
  if (!number("MERGE_SMALL_MSG", &v)) return format();
  c.merge_small_msg = v != 0;
  if (!number("MSG_SIZE", &c.max_msg_size)) return format();
  if (c.max_msg_size < 512 || c.max_msg_size > 65535) return fail(error, "cluster.ini MSG_SIZE error.");
  // Merging needs room, so smaller messages are raised to 4120. The data part is always 200 less
  // than the message: 3920 here, or 1300 for a MSG_SIZE of 1500.
  if (c.merge_small_msg && c.max_msg_size < 4120) c.max_msg_size = 4120, c.msg_data_size = 3920;
  else c.msg_data_size = c.max_msg_size - 200;
  if (!number("TIMEOUT", &c.msg_timeout)) return format();
  // A window of 0 or 1 credit would stall every stream: at least 2.
  auto window = [](int32_t w) { return (w & 63) < 2 ? (w & ~63) | 2 : w; };
  if (!number("RPC_WINDOW", &c.rpc_wind_num)) return format();
  c.rpc_wind_num = window(c.rpc_wind_num);
  if (!number("EJE_WINDOW", &c.eje_wind_num)) return format();
  c.eje_wind_num = window(c.eje_wind_num);
  if (!number("MAX_SHAKE_TIME", &c.max_shake_time)) return format();
  if (!r.expect("MY_NID")) return format();
  // 0 stands for "find out later"; try_load_cluster_setups then calls detect_node_id.
  out.my_nid = astricmp(r.value, "DETECT") == 0 ? 0 : read_int(r.value);
  if (!number("CHECK_RACK", &v)) return format();
  c.check_rack = v != 0;

  // Indexed by node id, so slot 0 stays unused. A node_id of 0 marks an id the file did not
  // define.
  out.nodes.assign(static_cast<size_t>(out.max_node_num) + 1, CluNode{});
  for (CluNode& n : out.nodes) n.state = NODE_INVALID;
  out.masters.assign(static_cast<size_t>(out.master_grp_num), MasterPair{0, 0});
  int m_count = 0;
  // Node entries until a token that is not NID or the end of the file.
  while (r.next() && r.is("NID")) {
    int32_t id = read_int(r.value);
    // Must precede the use of nodes[id]: it refuses ids outside the table and an id defined twice.
    if (id < 1 || id > out.max_node_num || out.nodes[id].node_id != 0) return format();
    CluNode& n = out.nodes[id];
    n.node_id = id;
    if (!number("RACK", &v)) return format();
    if (v < 1 || v > 3) return fail(error, "Rack number mast between 1 and 3.");
    n.rack = static_cast<uint8_t>(v);
    if (!r.expect("PORTS")) return format();
    if (!parse_node_ports(&n, c.msg_gate_num, r.value)) return fail(error, "Port define format error.");
    if (!r.expect("ROLE")) return format();
    // At most five role letters are read, one for each role there is.
    for (int i = 0; i < 5 && r.value[i]; i++) {
      switch (r.value[i] & ~0x20) {  // either letter case
        case 'M': {
          // Masters fill the pairs in file order: master nodes 1, 2 and 3 give group 0 the pair
          // (1, 2) and group 1 the pair (3, none). The limit keeps m_count / 2 inside the master
          // table.
          if (m_count >= 2 * out.master_grp_num) return format();
          MasterPair& p = out.masters[m_count / 2];
          n.flags |= NODE_MASTER;
          if (m_count % 2 == 0) {
            p.first = static_cast<uint16_t>(id);
          } else {
            p.second = static_cast<uint16_t>(id);
            n.flags |= NODE_SPARE;
          }
          m_count++;
          break;
        }
        case 'S':
          // The flag is tested before it is set, so a repeated letter does not list the node
          // twice.
          if (!(n.flags & NODE_STORE)) out.stosrvs.push_back(static_cast<uint16_t>(id));
          n.flags |= NODE_STORE;
          break;
        case 'Q': n.flags |= NODE_QUERY; break;
        case 'W': n.flags |= NODE_WORKER; break;
        case 'G': n.flags |= NODE_MODI; break;
        default: break;
      }
    }
    if (!r.expect("LPU")) return fail(error, "Lose LPU information.");
    v = read_int(r.value);
    // Clamped to what the 8-bit field holds, where a plain cast would turn 256 into 0.
    n.lpu = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    if (!r.expect("STORE_WEIGHT")) return fail(error, "Lose STORE_WEIGHT information.");
    v = read_int(r.value);
    if (v < 1 || v > 10) return fail(error, "STORE_WEIGHT must between 1 and 10.");
    n.weight = static_cast<int8_t>(v);
    if (!r.expect("STATE")) return fail(error, "Lose STATE information.");
    if (astricmp(r.value, "INVALID") == 0) n.state = NODE_INVALID;
    else if (astricmp(r.value, "DETECT") == 0) n.state = NODE_DETECT;
    else return fail(error, "STATE must be 'INVALID' or 'DETECT'.");
    // The highest id, not the number of nodes: ids 1 and 4 give 4. Loops over the table run to
    // this value and must skip the gaps.
    if (id > out.clu_node_num) out.clu_node_num = id;
  }
  // A broken pair ends the loop above just as the end of the file does; only this flag tells them
  // apart.
  if (r.bad) return format();

  // Rounded up, so that a last group with a single master counts: 3 masters make 2 groups.
  int defined = (m_count + 1) / 2;
  if (defined == 0) return fail(error, "Have not master node .");
  set_masters_cyclic(out, defined);
  if (c.check_rack)
    for (const MasterPair& p : out.masters)
      if (p.second && out.nodes[p.second].rack == out.nodes[p.first].rack)
        return fail(error, "Master node must being defferent rock.");
  if (out.my_nid != 0 && (out.my_nid < 1 || out.my_nid > out.max_node_num || out.nodes[out.my_nid].node_id == 0))
    return format();
  return true;
}

// Compares this host's IPv4 addresses with the first gate of each defined node and returns the
// first match, or 0 if the name does not resolve or nothing matches. Both sides are in network
// byte order, so they compare directly.
int32_t detect_node_id(const CluFile& file) {
  char host[256];
  if (gethostname(host, sizeof host) != 0) strcpy(host, "localhost");
  // gethostname need not terminate a name that was cut off.
  host[sizeof host - 1] = 0;
  addrinfo hints{};
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0) return 0;
  int32_t found = 0;
  for (addrinfo* a = list; a && !found; a = a->ai_next) {
    uint32_t addr = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
    for (int id = 1; id <= file.clu_node_num && !found; id++)
      if (file.nodes[id].node_id && file.nodes[id].gates[0].addr == addr) found = id;
  }
  freeaddrinfo(list);
  return found;
}

// Copies a checked file into the global tables. my_id must be the id of a node the file defines,
// as it indexes clu_nodes and that entry is marked alive.
void apply_cluster_file(const CluFile& file, int32_t my_id) {
  clu_cfg = file.cfg;
  // The whole tables are cleared, not just the part in use, so that nothing of an earlier load
  // stays behind the new counts.
  memset(static_cast<void*>(clu_nodes), 0, sizeof clu_nodes);
  memset(masters, 0, sizeof masters);
  memset(stosrvs, 0, sizeof stosrvs);
  max_node_num = file.max_node_num;
  master_grp_num = file.master_grp_num;
  clu_node_num = file.clu_node_num;
  for (int id = 1; id <= file.max_node_num; id++) clu_nodes[id] = file.nodes[id];
  for (int g = 0; g < file.master_grp_num; g++) masters[g] = file.masters[g];
  stosrv_num = static_cast<int32_t>(file.stosrvs.size());
  for (int i = 0; i < stosrv_num; i++) stosrvs[i] = file.stosrvs[i];
  stosrv_rnum = stosrv_num;
  cluster_fault_level = 0;
  g_my_node_id = my_id;
  int nodes = 0;
  // Counts the defined nodes only: with ids 1 and 4, g_node_num is 2 while clu_node_num is 4.
  for (int id = 1; id <= clu_node_num; id++) nodes += clu_nodes[id].node_id != 0;
  g_node_num = nodes;
  clu_nodes[my_id].state = NODE_ALIVE;
  mirror_nid = 0;
  if (clu_nodes[my_id].flags & NODE_MASTER) {
    // The mirror is the partner in the first group that names this node; groups filled by
    // repetition would only give the same pair again. It is 0 if that group has no second master.
    for (int g = 0; g < master_grp_num; g++) {
      if (masters[g].first == my_id) mirror_nid = masters[g].second;
      else if (masters[g].second == my_id) mirror_nid = masters[g].first;
      else continue;
      break;
    }
  }
}

std::string cluster_file_path(const char* folder) {
  return folder ? std::string(folder) + "/../SETUP/cluster.ini" : std::string("../SETUP/cluster.ini");
}

// Both old tables end up in the local vectors and are freed on return, so a reference obtained
// from eje_pe does not survive this call.
void set_pe_tab(std::vector<PeItem> tab) {
  std::vector<PeItem> local = tab;
  pe_tab.swap(tab);
  PE_NUM = static_cast<int32_t>(pe_tab.size());
  eje_pe_tab.swap(local);
  EJE_PE_NUM = static_cast<int32_t>(eje_pe_tab.size());
}

int eje_here_num() {
  uint16_t me = my_node_id();
  int n = 0;
  for (const PeItem& p : eje_pe_tab) n += p.node == me;
  return n;
}

// An index from EJE_HERE_BASE on picks among this node's elements, a smaller one among all. Both
// wrap around, so the table must not be empty.
const PeItem& eje_pe(int index) {
  if (index >= EJE_HERE_BASE) {
    uint16_t me = my_node_id();
    int n = eje_here_num();
    if (n > 0) {
      // With two elements here, EJE_HERE_BASE + 3 gives j = 1, the second of them; the loop counts
      // j down over matching entries only.
      int j = (index - EJE_HERE_BASE) % n;
      for (const PeItem& p : eje_pe_tab)
        if (p.node == me && j-- == 0) return p;
    }
    // No element of this node's left: the table changed under the run
    // (it does not while the run holds its lock); the first entry then.
    return eje_pe_tab[0];
  }
  return eje_pe_tab[static_cast<size_t>(index % EJE_PE_NUM)];
}

void build_single_pe_tab(uint16_t node, int units) {
  std::vector<PeItem> tab;
  for (int u = 0; u < units; u++) tab.push_back(PeItem{node, static_cast<uint16_t>(u)});
  set_pe_tab(std::move(tab));
}

// Returns 0 when a cluster file was applied, 1 when none could be opened and the single-node setup
// is in place, and -1 with error set when the file cannot be used. On -1 the global tables are
// untouched.
int try_load_cluster_setups(const char* folder, std::string* error) {
  // Remembered even if opening fails, so a later save_cluster_setups writes to this path.
  loaded_path = cluster_file_path(folder);
  FILE* f = fopen(loaded_path.c_str(), "r");
  if (!f) {
    clu_cfg = CluSettings{};
    g_my_node_id = 1;
    g_node_num = 1;
    set_single_node_cluster();
    // At least one element, because eje_pe divides by the table's size.
    build_single_pe_tab(1, g_max_parallel < 1 ? 1 : g_max_parallel);
    return 1;
  }
  CluFile file;
  bool ok = parse_cluster_file(f, file, error);
  fclose(f);
  if (!ok) return -1;
  // The gate-connected variant moves no messages yet: a cluster on it
  // could not run.
  if (file.cfg.clu_protocol == CLU_PROTO_IB) {
    if (error) *error = "IB protocol not supported.";
    return -1;
  }
  // A number in the file wins; the host's addresses are searched only for MY_NID=DETECT or 0.
  int32_t me = file.my_nid ? file.my_nid : detect_node_id(file);
  if (me == 0) {
    if (error) *error = "Detect this machine's node number failed.";
    return -1;
  }
  apply_cluster_file(file, me);
  return 0;
}

void load_cluster_setups(const char* folder) {
  std::string error;
  int rc = try_load_cluster_setups(folder, &error);
  if (rc == 1) {
    fputs("Open file cluster.ini failed.\r\n", stdout);
    fflush(stdout);
    reg_sys_event("SYS_START", "SYSTEM", "", "Open file cluster.ini failed,start in singleton mode.");
    return;
  }
  // A file that exists but is wrong ends the process, unlike a missing one: running alone on a
  // machine meant for a cluster would hide the mistake.
  if (rc < 0) {
    reg_sys_trace("CLU_SETUP", "%s", error.c_str());
    printf("%s\r\n", error.c_str());
    sys_exit(3);
  }
  printf("This machine cluster id is %d.\r\n", g_my_node_id);
  fflush(stdout);
}

// Writes the keys in the order parse_cluster_file demands, including the two extra ones for IB; a
// key added to one must be added to the other at the same place. MY_NID gets the number in use, so
// a detected id becomes a fixed one in the saved file.
std::string format_cluster_setups() {
  const CluSettings& c = clu_cfg;
  const char* proto = c.clu_protocol == CLU_PROTO_IB ? "IB" : c.clu_protocol == CLU_PROTO_RDMA ? "RDMA" : "UDP";
  char line[1024];
  std::string out;
  if (c.clu_protocol == CLU_PROTO_IB)
    snprintf(line, sizeof line,
             "#MAX_NODES=%d    MASTER_GRPS=%d    PROTOCOL='%s'    MSG_PORT_NUM=%d    MSG_DEV_NUM=%d    MSG_THD_NUM=%d "
             "\r\n MAX_SEND_WIN=%d    MSG_HAVE_CRC=%d    MERGE_SMALL_MSG=%d    MSG_SIZE=%d    TIMEOUT=%d    RPC_WINDOW=%d "
             "\r\n EJE_WINDOW=%d    MAX_SHAKE_TIME=%d    MY_NID=%04d    CHECK_RACK=%d\r\n\r\n",
             max_node_num, master_grp_num, proto, c.msg_gate_num, c.msg_dev_num, c.msg_thd_num, c.max_send_win,
             c.msg_have_crc ? 1 : 0, c.merge_small_msg ? 1 : 0, c.max_msg_size, c.msg_timeout, c.rpc_wind_num,
             c.eje_wind_num, c.max_shake_time, g_my_node_id, c.check_rack ? 1 : 0);
  else
    snprintf(line, sizeof line,
             "#MAX_NODES=%d    MASTER_GRPS=%d    PROTOCOL='%s'    MSG_PORT_NUM=%d    MAX_SEND_WIN=%d \r\n"
             " MSG_HAVE_CRC=%d    MERGE_SMALL_MSG=%d    MSG_SIZE=%d    TIMEOUT=%d    RPC_WINDOW=%d \r\n"
             " EJE_WINDOW=%d    MAX_SHAKE_TIME=%d    MY_NID=%04d    CHECK_RACK=%d\r\n\r\n",
             max_node_num, master_grp_num, proto, c.msg_gate_num, c.max_send_win, c.msg_have_crc ? 1 : 0,
             c.merge_small_msg ? 1 : 0, c.max_msg_size, c.msg_timeout, c.rpc_wind_num, c.eje_wind_num,
             c.max_shake_time, g_my_node_id, c.check_rack ? 1 : 0);
  out += line;
  for (int id = 1; id <= clu_node_num && id <= MAX_NODE_ID; id++) {
    const CluNode& n = clu_nodes[id];
    // Ids the file did not define leave gaps in the table and get no entry.
    if (n.node_id == 0) continue;
    std::string role;
    if (n.flags & NODE_MASTER) role += 'M';
    if (n.flags & NODE_STORE) role += 'S';
    if (n.flags & NODE_QUERY) role += 'Q';
    if (n.flags & NODE_WORKER) role += 'W';
    if (n.flags & NODE_MODI) role += 'G';
    snprintf(line, sizeof line, " NID=%04d  RACK=%04d  PORTS='%s'  ROLE='%s'  LPU=%d  STORE_WEIGHT=%d  STATE=%s;\r\n",
             n.node_id, n.rack, ports_text(n, c.msg_gate_num).c_str(), role.c_str(), n.lpu, n.weight, "DETECT");
    out += line;
  }
  return out;
}

bool save_cluster_setups() {
  if (loaded_path.empty()) return false;
  std::string text = format_cluster_setups();
  // Opening for writing empties the old file, so the text is built completely beforehand.
  FILE* f = fopen(loaded_path.c_str(), "w");
  if (!f) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first in the condition so that it runs even after a short write; it also reports
  // errors that show only when the buffer is flushed.
  return fclose(f) == 0 && ok;
}

// Counts the defined nodes without touching any global table. A missing or invalid file counts as
// 1, the size of a single-node setup.
int cluster_file_node_count(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return 1;
  CluFile file;
  bool ok = parse_cluster_file(f, file, nullptr);
  fclose(f);
  if (!ok) return 1;
  int n = 0;
  for (const CluNode& node : file.nodes) n += node.node_id != 0;
  return n;
}

// Message dispatch, the CRC and the ping. The routing table says where each
// type is handled; a type whose handler has not been registered by its owner
// is freed on arrival, so that a message of work not built yet never waits
// anywhere. Every handler here reads a body only after its length was
// checked.
#include "cluster/clu_msg.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "cluster/udp_transport.h"
#include "server/task_pool.h"
#include "trans/glock_centre.h"

std::atomic<int32_t> space_error_msg_num{0};
std::atomic<int64_t> msg_err_num{0};

namespace {

struct RouteRow {
  MsgRoute route;
  MsgHandler handler;
  bool takes;
};

RouteRow routes[MSG_TYPE_MAX + 1];

// Where each type goes; handlers come from set_msg_handler.
struct RouteInit {
  RouteInit() {
    for (RouteRow& r : routes) r = {ROUTE_TASK, nullptr, false};
    auto set = [](int from, int to, MsgRoute route) {
      for (int t = from; t <= to; t++) routes[t].route = route;
    };
    set(1, 4, ROUTE_RECV);
    set(5, 5, ROUTE_TASK);
    set(6, 7, ROUTE_RECV);
    set(8, 8, ROUTE_FREE);
    set(9, 10, ROUTE_TASK);
    set(11, 12, ROUTE_FREE);
    set(13, 18, ROUTE_TASK);
    set(19, 19, ROUTE_RECV);
    set(20, 20, ROUTE_TASK);
    set(21, 34, ROUTE_RECV);
    set(35, 35, ROUTE_TASK);
    set(36, 39, ROUTE_RECV);
    set(40, 40, ROUTE_TASK_RFC);
    set(41, 42, ROUTE_RECV);
    set(43, 43, ROUTE_TASK_RMC);
    set(44, 45, ROUTE_RECV);
    set(46, 46, ROUTE_TASK_RBC);
    set(47, 47, ROUTE_TASK);
    set(48, 54, ROUTE_RECV);
    set(55, 55, ROUTE_TASK);
    set(56, 56, ROUTE_RECV);
    set(57, 57, ROUTE_TASK);
    set(58, 60, ROUTE_RECV);
    set(61, 64, ROUTE_TASK);
  }
} route_init;

void queue_at_head(int type, MsgBuff* b) { add_task(static_cast<TaskType>(type), b, TASK_PRIO_HEAD); }

void free_msg(MsgBuff* b) { b->owner->free_buff(b); }

// Runs the registered handler; frees the buffer unless the handler takes it.
void run_handler(const RouteRow& r, MsgBuff* b) {
  if (!r.handler) return free_msg(b);
  if (r.takes) return r.handler(b);
  try {
    r.handler(b);
  } catch (...) {
    free_msg(b);
    throw;
  }
  free_msg(b);
}

// ---- Ping waiters: slot and generation in the 64-bit value the ping carries.

constexpr int kPingSlots = 64;
struct PingSlot {
  uint32_t gen = 0;
  bool busy = false;
  bool answered = false;
};
std::mutex ping_mtx;
std::condition_variable ping_cv;
PingSlot ping_slots[kPingSlots];

struct MsgPing {
  Msg h;
  uint64_t handle;
};
static_assert(sizeof(MsgPing) == 32);

void on_ping(MsgBuff* b) {
  if (b->msg()->length < sizeof(MsgPing)) return;
  UdpTransport* t = b->owner;
  MsgBuff* a = t->alloc_sbuff();
  auto* m = reinterpret_cast<MsgPing*>(a->msg());
  memset(m, 0, sizeof *m);
  m->h.type = MSG_PING_RES;
  m->h.frag_num = 1;
  m->h.length = sizeof(MsgPing);
  memcpy(&m->handle, b->bytes() + offsetof(MsgPing, handle), sizeof m->handle);
  t->post(b->msg()->src_node, a);
}

void on_ping_res(MsgBuff* b) {
  if (b->msg()->length < sizeof(MsgPing)) return;
  uint64_t handle;
  memcpy(&handle, b->bytes() + offsetof(MsgPing, handle), sizeof handle);
  uint32_t slot = static_cast<uint32_t>(handle & 0xFFFF), gen = static_cast<uint32_t>(handle >> 32);
  if (slot >= kPingSlots) return;
  std::lock_guard<std::mutex> g(ping_mtx);
  PingSlot& s = ping_slots[slot];
  if (!s.busy || s.gen != gen) return;  // late or forged: nobody waits for it
  s.answered = true;
  ping_cv.notify_all();
}

}  // namespace

void (*msg_queue_task)(int task_type, MsgBuff* buff) = queue_at_head;

int msg_frag_head(int type) {
  switch (type) {
    case 30: return 40;
    case MSG_RFC: case MSG_RFC_RES: case MSG_RMC: case MSG_RMC_RES: case MSG_RBC: case MSG_RBC_RES: return 48;
    case MSG_EJE_DATA: return 41;
    case MSG_DSYNC: return 56;
    case 58: return 80;  // change-capture data
    default: return 0;
  }
}

// Eight bytes a step (slicing): slice[k][b] is the CRC of byte b followed
// by k zero bytes. The CRC is linear, so a block's CRC is the XOR of its
// bytes' slices, the register folded into the block's first two bytes.
int crc(const void* data, size_t length) {
  static const auto slice = [] {
    struct T {
      uint16_t v[8][256];
    } t{};
    for (int i = 0; i < 256; i++) {
      uint16_t c = static_cast<uint16_t>(i << 8);
      for (int b = 0; b < 8; b++) c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
      t.v[0][i] = c;
    }
    for (int k = 1; k < 8; k++)
      for (int i = 0; i < 256; i++) {
        uint16_t prev = t.v[k - 1][i];
        t.v[k][i] = static_cast<uint16_t>((prev << 8) ^ t.v[0][prev >> 8]);
      }
    return t;
  }();
  const auto* p = static_cast<const unsigned char*>(data);
  uint16_t c = 0;
  for (; length >= 8; length -= 8, p += 8)
    c = static_cast<uint16_t>(slice.v[7][p[0] ^ (c >> 8)] ^ slice.v[6][p[1] ^ (c & 0xFF)] ^ slice.v[5][p[2]] ^
                              slice.v[4][p[3]] ^ slice.v[3][p[4]] ^ slice.v[2][p[5]] ^ slice.v[1][p[6]] ^
                              slice.v[0][p[7]]);
  for (; length > 0; length--, p++) c = static_cast<uint16_t>((c << 8) ^ slice.v[0][((c >> 8) ^ *p) & 0xFF]);
  return c;
}

void set_msg_handler(int type, MsgHandler handler, bool takes_buffer) {
  if (type < 0 || type > MSG_TYPE_MAX) return;
  routes[type].handler = handler;
  routes[type].takes = takes_buffer;
}

MsgRoute msg_route(int type) { return type >= 0 && type <= MSG_TYPE_MAX ? routes[type].route : ROUTE_TASK; }

void msg_handler1(MsgBuff* b) {
  const Msg* m = b->msg();
  int type = m->type;
  if (type > MSG_TYPE_MAX) return msg_queue_task(TASK_CLU_MSG, b);
  const RouteRow& r = routes[type];
  switch (r.route) {
    case ROUTE_FREE: return free_msg(b);
    case ROUTE_RECV:
      if (type == MSG_SLIP) {
        if (m->src_node != b->owner->my_id() && b->owner->config().nodes[m->src_node].state == NODE_ALIVE)
          b->owner->on_msg_slip(m);
        return free_msg(b);
      }
      if (type >= MSG_GLOCK_FIRST && type <= MSG_GLOCK_LAST) {
        deliver_glock_msg(m);  // copies what it keeps
        return free_msg(b);
      }
      return run_handler(r, b);
    case ROUTE_TASK:
      if (type == MSG_GSTO_NOT && m->length >= MSG_HEAD_SIZE + 4) {
        int32_t code;
        memcpy(&code, b->bytes() + MSG_HEAD_SIZE, sizeof code);
        if (code == 6) space_error_msg_num++;
      }
      return msg_queue_task(TASK_CLU_MSG, b);
    case ROUTE_TASK_RFC:
    case ROUTE_TASK_RMC:
    case ROUTE_TASK_RBC:
      // The call family queues its own task type once it has registered.
      if (!r.handler) return free_msg(b);
      return msg_queue_task(r.route == ROUTE_TASK_RFC ? TASK_RFC : r.route == ROUTE_TASK_RMC ? TASK_RMC : TASK_RBC, b);
  }
  free_msg(b);
}

void msg_handler2(MsgBuff* b) {
  int type = b->msg()->type;
  bool from_other = b->msg()->src_node != b->owner->my_id();
  switch (type) {
    case MSG_PING: on_ping(b); return free_msg(b);
    case MSG_PING_RES: on_ping_res(b); return free_msg(b);
    case 5: case 13: case 14: case 15: case 16: case 17: case 18: case 20:
    case 47: case 55: case 57: case 62: case 63:
      break;
    default:
      // Types a worker never handles; the local queue-flush type never
      // crosses the wire.
      if (type != MSG_MODI_FLUSH || from_other) {
        msg_err_num++;
        printf("MsgErr(%d) \r\n", type);
      }
      return free_msg(b);
  }
  const RouteRow& r = routes[type];
  if (type == MSG_RBC_RES && b->next_frag && r.handler) {
    MsgBuff* joined = b->owner->merge_buffs(b);
    free_msg(b);
    if (joined) run_handler(RouteRow{r.route, r.handler, false}, joined);
    return;
  }
  run_handler(r, b);
}

bool ping_node(UdpTransport& t, uint16_t node, int timeout_ms) {
  uint32_t slot = kPingSlots, gen = 0;
  {
    std::lock_guard<std::mutex> g(ping_mtx);
    for (uint32_t i = 0; i < kPingSlots; i++)
      if (!ping_slots[i].busy) {
        slot = i;
        break;
      }
    if (slot == kPingSlots) return false;
    PingSlot& s = ping_slots[slot];
    s.busy = true;
    s.answered = false;
    gen = ++s.gen;
  }
  MsgBuff* b = t.alloc_sbuff();
  auto* m = reinterpret_cast<MsgPing*>(b->msg());
  memset(m, 0, sizeof *m);
  m->h.type = MSG_PING;
  m->h.frag_num = 1;
  m->h.length = sizeof(MsgPing);
  m->handle = uint64_t{gen} << 32 | slot;
  t.post(node, b);
  std::unique_lock<std::mutex> g(ping_mtx);
  PingSlot& s = ping_slots[slot];
  ping_cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return s.answered; });
  bool ok = s.answered;
  s.busy = false;
  return ok;
}

// Pieces the request/answer services of pipes share: fixed-width values on
// the stream, the opener's pipe that aborts when a step raises, and the
// serving thread's state taken for one request (its memory, character set,
// workspace counter and transaction), given back at its end.
#pragma once

#include <cstdint>

#include "cluster/clu_pipe.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "text/charset.h"
#include "trans/transaction.h"

namespace pipe_serve {

// A request that fails a check is refused with 1138.
[[noreturn]] inline void bad_request() { qv_raise(ERR_ERROR, err::RFC_ARG); }

// The opener's pipe until the request is on its way and answered: aborted
// when a step raises.
class OpenPipe {
 public:
  OpenPipe(uint16_t node, uint16_t code) : p_(rpc_begin(node, code)) {}
  // A pipe opened before, kept from here on.
  explicit OpenPipe(RpcPipe* p) : p_(p) {}
  ~OpenPipe() {
    if (p_) rpc_abort(p_);
  }
  OpenPipe(const OpenPipe&) = delete;
  OpenPipe& operator=(const OpenPipe&) = delete;
  RpcPipe* get() const { return p_; }
  RpcPipe* release() {
    RpcPipe* p = p_;
    p_ = nullptr;
    return p;
  }
  // Normal end (rpc_stop frees the pipe whether it raises or not).
  void stop() { rpc_stop(release()); }

 private:
  RpcPipe* p_;
};

template <class T>
inline void send_val(RpcPipe* p, T v) {
  rpc_send(p, &v, sizeof v);
}
template <class T>
inline T read_val(RpcPipe* p) {
  T v;
  rpc_read(p, &v, sizeof v);
  return v;
}

inline int32_t charset_id_now() {
  Thd* thd = curr_thd();
  return thd && thd->cset ? static_cast<int32_t>(thd->cset->registry_id) : 0;
}

// What a scan service changes of its thread, given back at its end: the
// request's memory (freed whole), the character set, the workspace counter
// and the transaction it was bound to.
class ServeScope {
 public:
  ServeScope() : thd_(curr_thd()), mem_(create_link_mem(g_mem, false)) {
    saved_mem_ = thd_->cur_mem;
    saved_cset_ = thd_->cset;
    saved_ws_ = thd_->ws_counter;
    thd_->cur_mem = &mem_->head;
  }
  ~ServeScope() {
    if (thd_->own_trans && thd_->curr_trans != thd_->own_trans) bind_trans(thd_->own_trans);
    thd_->cur_mem = saved_mem_;
    thd_->cset = saved_cset_;
    thd_->ws_counter = saved_ws_;
    mem_->head.clear(&mem_->head);
    mc_free(&mem_->head);
  }
  ServeScope(const ServeScope&) = delete;
  ServeScope& operator=(const ServeScope&) = delete;
  MemCtx* mem() const { return &mem_->head; }

 private:
  Thd* thd_;
  LinkMem* mem_;
  MemCtx* saved_mem_;
  CharSet* saved_cset_;
  int32_t saved_ws_;
};

// Makes character set id current (0 keeps the thread's); 1138 for an id
// not registered.
inline void use_charset(int32_t id) {
  if (id == 0) return;
  CharSet* cs = charset_by_id(static_cast<uint32_t>(id));
  if (!cs) bad_request();
  curr_thd()->cset = cs;
}

// Reads a character set id and makes it current.
inline void read_charset(RpcPipe* p) { use_charset(read_val<int32_t>(p)); }

}  // namespace pipe_serve

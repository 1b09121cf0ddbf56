// The creation of index-source ejectors through a pipe (see
// clu_eje_isrc.h): one layout (put_isrc_req, get_isrc_req) for the client
// stubs and the server, and the server's checks.
#include "cluster/clu_eje_isrc.h"

#include <cstdio>
#include <vector>

#include "cluster/clu_build_pipes.h"
#include "cluster/clu_eje_req.h"
#include "cluster/clu_eval_wire.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_pipe_serve.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "storage/remote_call.h"
#include "storage/vfile.h"
#include "types/qvvar.h"

// Named: the folder is compiled in batches of files (unity builds).
namespace isrc_req {

[[noreturn]] void refuse() { qv_raise(ERR_ERROR, err::RFC_ARG); }

int32_t get_count(WireIn& in, int32_t least, int32_t most) {
  int32_t n = in.i4();
  if (n < least || n > most) refuse();
  return n;
}

template <class T>
T* alloc_of(int32_t n) {
  return static_cast<T*>(mc_alloc0(curr_mem(), sizeof(T) * static_cast<size_t>(n > 0 ? n : 1)));
}

void pipe_out(void* to, const void* bytes, size_t n) { rpc_send(static_cast<RpcPipe*>(to), bytes, n); }
void pipe_in(void* from, void* out, size_t n) { rpc_read(static_cast<RpcPipe*>(from), out, n); }

IsrcHead head_of(PE builder, uint64_t tid, int unit, int input, IsrcForm form) {
  IsrcHead h{};
  h.pe_node = builder.node;
  h.pe_lpu = builder.lpu;
  h.charset_id = pipe_serve::charset_id_now();
  h.tid = tid;
  h.unit = unit;
  h.input_no = input;
  h.form = form;
  return h;
}

int send_req(char* ws, uint16_t node, const IsrcReq& q) {
  pipe_serve::OpenPipe pipe(node, RPC_CRE_ISRC_SCAN_EJ);
  RpcPipe* p = pipe.get();
  {
    ShipScope ship;
    WireOut o{WIRE_PIPE, true, ws, nullptr, pipe_out, p};
    put_isrc_req(o, q);
  }
  rpc_flush(p);
  auto answer = pipe_serve::read_val<uint32_t>(p);
  pipe.stop();
  if (answer != 1) refuse();
  return 1;
}

void serve_isrc(RpcPipe* p) {
  pipe_serve::ServeScope scope;
  IsrcReq q;
  {
    ShipScope ship;
    curr_thd()->ws_counter = 0;
    WireIn in{WIRE_PIPE, nullptr, pipe_in, p};
    get_isrc_req(in, q);
    ship_finish_read();
  }
  pipe_serve::use_charset(q.head.charset_id);
  if (q.head.form == ISRC_FILE) {
    VFile* f = vf_take_kept(q.file_key);
    if (!f) refuse();
    try {
      pipe_serve::send_val<uint32_t>(p, 1);
      vf_seek(f, 0, SEEK_SET);
      QVVar row{};
      std::vector<uint8_t> frame;
      while (vf_read_row1(f, &row)) {
        frame.clear();
        put_build_entry(frame, LetFamily::btree, static_cast<const uint8_t*>(var_bytes(&row)),
                        static_cast<int>(var_len(&row)));
        rpc_send(p, frame.data(), frame.size());
      }
      pipe_serve::send_val<int16_t>(p, 0);
      rpc_flush(p);
    } catch (...) {
      delete_vfile(f);
      throw;
    }
    delete_vfile(f);
    return;
  }
  // The index-source ejector over tablets is not part of this build.
  qv_raise(ERR_ERROR, err::NO_SUPPORT);
}

}  // namespace isrc_req

void put_isrc_req(WireOut& out, const IsrcReq& q) {
  QV_ASSERT(q.head.form == ISRC_TABLETS || q.head.form == ISRC_FILE);
  out.raw(&q.head, sizeof q.head);
  if (q.head.form == ISRC_FILE) {
    out.fixed(&q.file_key, 8);
    return;
  }
  QV_ASSERT(q.key_num >= 1 && q.key_num <= ISRC_KEYS_MAX && q.store_num >= 0);
  out.i4(q.key_num);
  for (int32_t i = 0; i < q.key_num; i++) out.i4(q.types[i]);
  for (int32_t i = 0; i <= q.key_num; i++) wire_put_eval(out, q.exprs[i]);
  out.i4(q.store_num);
  out.raw(q.stores, sizeof(uint32_t) * static_cast<size_t>(q.store_num));
}

void get_isrc_req(WireIn& in, IsrcReq& q) {
  in.raw(&q.head, sizeof q.head);
  const IsrcHead& h = q.head;
  if (h.pe_node == 0 || h.pe_node > MAX_NODE_ID || h.unit < 0 || h.unit > 255 || h.input_no < 1 ||
      h.input_no > 255 || (h.form != ISRC_TABLETS && h.form != ISRC_FILE))
    isrc_req::refuse();
  if (h.form == ISRC_FILE) {
    in.fixed(&q.file_key, 8);
    return;
  }
  q.key_num = isrc_req::get_count(in, 1, ISRC_KEYS_MAX);
  q.types = isrc_req::alloc_of<int32_t>(q.key_num);
  for (int32_t i = 0; i < q.key_num; i++) q.types[i] = in.i4();
  eje_check_types(q.types, q.key_num);
  q.exprs = isrc_req::alloc_of<Eval*>(q.key_num + 1);
  for (int32_t i = 0; i <= q.key_num; i++) q.exprs[i] = wire_get_eval(in);
  q.store_num = isrc_req::get_count(in, 0, ISRC_STORES_MAX);
  q.stores = isrc_req::alloc_of<uint32_t>(q.store_num);
  in.raw(q.stores, sizeof(uint32_t) * static_cast<size_t>(q.store_num));
}

int rpc_cre_isrc_scan_ej(char* ws, uint16_t node, PE builder, uint64_t tid, int unit, int input, int k, Eval** exprs,
                         const int32_t* types, const uint32_t* stores, int n) {
  IsrcReq q;
  q.head = isrc_req::head_of(builder, tid, unit, input, ISRC_TABLETS);
  q.key_num = k;
  q.types = const_cast<int32_t*>(types);
  q.exprs = exprs;
  q.store_num = n;
  q.stores = const_cast<uint32_t*>(stores);
  return isrc_req::send_req(ws, node, q);
}

RpcPipe* clu::rpc_read_isrc_file(uint16_t node, PE builder, uint64_t tid, int unit, int input, uint64_t file_key) {
  IsrcReq q;
  q.head = isrc_req::head_of(builder, tid, unit, input, ISRC_FILE);
  q.file_key = file_key;
  pipe_serve::OpenPipe pipe(node, RPC_CRE_ISRC_SCAN_EJ);
  RpcPipe* p = pipe.get();
  {
    ShipScope ship;
    WireOut o{WIRE_PIPE, true, nullptr, nullptr, isrc_req::pipe_out, p};
    put_isrc_req(o, q);
  }
  rpc_flush(p);
  if (pipe_serve::read_val<uint32_t>(p) != 1) isrc_req::refuse();
  return pipe.release();
}

void register_isrc_req() { set_rpc_service(RPC_CRE_ISRC_SCAN_EJ, isrc_req::serve_isrc); }

// The gate-connected transport variant (PROTOCOL 'IB'): nodes hold a TCP link
// per gate instead of exchanging datagrams. Only its interface and the
// connection skeleton exist: its buffer allocation returns no buffer, posts
// reach only this node, and every incoming link is refused. A cluster file
// naming it is refused at load ("IB protocol not supported."), so that no
// caller fills a buffer that was never allocated; the operations stand here
// for the day a working variant replaces them, and every place that
// allocates, posts or frees a message chooses through clu_*_buff below.
#pragma once

#include <cstdint>

#include "cluster/clu_msg.h"

class UdpTransport;

// ---- The variant's operations, each standing for its UDP counterpart.
void init_ib_comm();                       // nothing
MsgBuff* alloc_ib_lbuff(uint32_t size);    // no buffer (null)
void free_ib_buff(MsgBuff* buff);          // nothing
// Writes target and source; a message to this node goes to msg_handler1 at
// once (handing it over), one to any other node is not sent.
void ib_post_msg(uint16_t node, MsgBuff* buff, int flag);
void ib_send_ctl(int gate, uint16_t node, Msg* msg);  // nothing
void ib_resend(MsgBuff* buff);             // nothing
void ib_on_node_dead(uint16_t node);       // nothing
void maint_ib_gates();                     // nothing
void ib_msg_cq_daem();                     // returns at once
// Joins a fragment chain as the UDP join does (through the transport that
// owns the pieces); null when the pieces are malformed or have no owner.
MsgBuff* merge_ib_buffs(MsgBuff* head);

// Connects a TCP socket to gate `gate` of node; a link that comes up is
// reported as an inactive port ("port %d not active", trace "Port %d
// inactive" under IB_NET, gate + 1) and closed. Always false.
bool ib_gate_connect(uint16_t node, int gate, bool first);
// Tries every gate of node; marks it alive when a link is up (never here).
bool ib_connect(uint16_t node, bool first);
// The same for a node joining a running cluster, at most `tries` rounds of
// every gate one second apart.
bool ib_connect_new_node(uint16_t node, int tries);
// After the join: every node but the master connects to each alive node with
// a lower id.
void ib_cross_connect();

// The listener: per gate a TCP socket on this node's gate address and port
// (backlog 128), refusing every connection after reading its hello. A socket
// or bind failure is recorded ("ib_listen failed(1)" / "(2)", type IB_ERR)
// and ends the process with status 3. Returns after stop_ib_listen().
void ib_listen_daem();
void stop_ib_listen();
// Refuses one connection on a listening socket: reads the 20-byte hello (u16
// node id, a flag byte), writes the trace line, answers 20 bytes, reads 2
// and sends "ED". False when nothing could be read.
bool ib_refuse_one(int listen_fd);

// The start-up handshake of the variant, in rounds of 100 ms.
void ib_handshake();

// ---- The protocol switch: the IB operations when clu_cfg says IB, else the
// UDP ones (g_udp).
MsgBuff* clu_alloc_buff(uint32_t size);
void clu_free_buff(MsgBuff* buff);
void clu_post_msg(uint16_t node, MsgBuff* buff);
// A one-datagram message of `length` bytes (header zeroed but for type,
// fragment count and length) whose body is body_len bytes, posted to node;
// nothing when no buffer can be had.
void clu_post_body(uint16_t node, int type, uint32_t length, const void* body, uint32_t body_len);
void clu_send_ctl(int gate, uint16_t node, Msg* msg);
void clu_on_node_dead(uint16_t node);

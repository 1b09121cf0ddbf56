// The client listener: one thread owns the listening port and every client
// socket that is not busy with a request; it accepts, refuses, runs logins
// and queues requests (task type 1). Two forms: select (use_std_nio on) and
// epoll. Also the two switches that block new connections and new requests,
// the failed-login ban list and the printing of client addresses.
// Thread-safety: the switches are single bytes read without a lock; the ban
// list has its own mutex; everything else runs on the listener thread or
// under net_mutex.
#pragma once

#include <cstdint>

// When 0 the listener accepts and reads nothing (backup and restore).
extern volatile uint8_t enable_listen;
void enable_net_listen(bool on);
// Off: the select listener parks new requests outside a transaction; on
// again moves the parked requests into the task queue.
void enable_net_trans(bool on);

// Bodies of the listener thread: select and epoll form. They return when
// their stop routine ran. A start failure ends the process with status 3.
void tcp_listen_daem(int port);
void tcp_listen_daem1(int port);
// Sets the listener's shutdown flag and closes its listening socket.
void stop_net_listen();
void stop_net_listen1();
// True while a listener thread runs its passes (shutdown waits on it).
bool net_listen_running();

// Ban list. cache_add_forbid records a failed login of an address;
// test_forbid is true while the address made conn_fail_cnt or more failures
// and the last one is at most FORBID_WINDOW_S old.
constexpr int64_t FORBID_WINDOW_S = 180;
void cache_add_forbid(uint64_t ip);
bool test_forbid(uint64_t ip);
// Seconds of the ban list's clock (sys_time by default); tests replace it.
using ForbidClock = int64_t (*)();
void set_forbid_clock(ForbidClock clock);
// Empties the ban list (tests).
void clear_forbid_list();

// Dotted decimal text of an address (first octet in the top 8 bits); `text`
// needs 16 bytes.
void ip_to_str(uint64_t ip, char* text);

// Refusal of a socket that has no connection record: "F", the length of the
// text as 4 big-endian bytes and the text, each written alone; write
// failures are ignored. The socket is then closed.
void refuse_socket(int sock, const char* text);

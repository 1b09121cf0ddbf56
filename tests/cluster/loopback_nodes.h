// Test processes that act as cluster nodes on loopback addresses: node id n
// listens on 127.0.0.n at one common port.
#pragma once

#include <cstdint>
#include <vector>

// Clears the node table and enters each of ids as an alive node of
// 127.0.0.<id>:port.
void enter_loopback_nodes(const std::vector<uint16_t>& ids, int port);

// Makes this process node me of node_num node slots and opens its UDP
// transport (filter: as parse_udp_filter reads it, or null for none). A
// process that cannot open its sockets ends at once with status 2.
void open_loopback_transport(uint16_t me, int node_num, const char* filter = nullptr);

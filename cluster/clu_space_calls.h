// Statements carried to other nodes as multi-node calls: CREATE DIRECTORY
// (28), CREATE TABLESPACE (29), ADD and ALTER DATAFILE (30, 31) and ALTER
// CONNECT POLICY (54); and the write-back of every node's buffers (32). Each stub takes a node id (0 every live node, this
// one included; n node n alone, 1125 before anything is sent when it is not
// alive), makes a strict call and raises the last error a node answered once
// all have; nodes that succeeded keep their change. Answers are empty.
//
// Bodies, host byte order: a name or path is a data block (u16 length with
// the closing zero byte, then the bytes; 0 for none), except in the policy
// body where it is an i32 length and the bytes.
//   28: path
//   29: name, i32 file count, each file, i32 tablespace kind
//   30, 31: name, file
//   54: u32 first, u32 last address, user, database, i32 action, i32 list,
//       u8 every-rule flag
// A file: path block, i64 size, i64 maximum (-1 unlimited), i64 step.
// A malformed body (short, trailing bytes, a text without its one closing
// zero, a count past the body) is answered with 1138.
#pragma once

#include <cstdint>
#include <vector>

#include "cluster/clu_body.h"
#include "storage/datafile.h"

struct ConnPolicyCall {
  uint32_t first = 0, last = 0;
  const char* user = nullptr;      // none when null
  const char* database = nullptr;  // none when null
  int32_t action = 0, list = 0;
  bool every = false;
};

// A fixed field appended in host order.
template <typename T>
void put_fixed(std::vector<uint8_t>& out, T v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  out.insert(out.end(), p, p + sizeof v);
}
// A text with its closing zero behind a u16 (block) or i32 length; 0 for
// none (1138 for a text longer than a data block).
void put_text16(std::vector<uint8_t>& out, const char* s);
void put_text32(std::vector<uint8_t>& out, const char* s);
// The text read back, pointing into the body; null for none. 1138 unless
// the bytes hold one text closed by its only zero byte.
const char* get_text16(BodyReader& r);
const char* get_text32(BodyReader& r);
const char* text_of(BodyReader& r, size_t n);

void put_space_file(std::vector<uint8_t>& out, const TFile& f);
// The path points into the reader's body.
TFile get_space_file(BodyReader& r);

std::vector<uint8_t> cre_dir_body(const char* path);
std::vector<uint8_t> cre_space_body(const char* name, const TFile* files, int n, int kind);
std::vector<uint8_t> space_file_body(const char* name, const TFile& f);
std::vector<uint8_t> conn_policy_body(const ConnPolicyCall& c);

// Readers of the bodies above; texts point into the body.
struct CreSpaceCall {
  const char* name = nullptr;
  std::vector<TFile> files;
  int32_t kind = 0;
};
const char* get_cre_dir(BodyReader& r);
CreSpaceCall get_cre_space(BodyReader& r);
const char* get_space_file_call(BodyReader& r, TFile* f);
ConnPolicyCall get_conn_policy(BodyReader& r);

void rmc_cre_dir(uint16_t node, const char* path);
void rmc_cre_space(uint16_t node, const char* name, const TFile* files, int n, int kind);
void rmc_add_space_file(uint16_t node, const char* name, const TFile& f);
void rmc_chg_space_file(uint16_t node, const char* name, const TFile& f);
void rmc_alter_conn_policy(uint32_t first, uint32_t last, const char* user, const char* database, int32_t action,
                           int32_t list, bool every, uint16_t node);

// Every live node writes back the buffers dirtied so far and syncs its
// spaces (32, empty body); a node whose blocks or syncs failed answers 1300.
void rmc_flush_buffs();

// Fills the handlers and the statements' hooks (stmt/ddl_frame.h).
void register_space_calls();

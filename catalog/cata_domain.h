// Domains: the SYS_DOMAINS rows and their registry entries (type 29), the
// look-ups by name and by id that column types and table loads use
// (installed as g_domain_scan), and the tables whose columns use a domain.
// Rows are read and written through the catalog scan and the row layer in
// the caller's transaction (REQUIRES: one is current for the writers).
// Domain names compare with ASCII letters in either case, whatever the
// catalog case rule says.
#pragma once

#include <cstdint>
#include <vector>

#include "catalog/cata_type.h"

// What CREATE DOMAIN stores.
struct DomainDef {
  int32_t db = 0;
  int32_t schema = 0;
  int32_t owner = 0;
  int32_t id = 0;
  const char* name = nullptr;
  const char* type_name = nullptr;
  int32_t preci_scale = -1;
  bool varying = false;
  bool not_null = false;
  const char* def_val = nullptr;    // SQL text or null
  const char* cons_name = nullptr;  // with check_val only
  const char* check_val = nullptr;  // SQL text or null
  const char* comments = nullptr;   // session text, stored in the database's set
  bool is_global = false;
};

// True when a domain of that name other than except_id exists in the
// schema, or in any schema when either it or the new one is global.
bool domain_name_taken(int32_t db, int32_t schema, const char* name, bool is_global, int32_t except_id = 0);
// The SYS_DOMAINS row and the registry row.
void create_domain_row(const DomainDef& d);

// The ids of the tables with a column (dropped ones left out) declared
// with the domain, each once.
std::vector<int32_t> domain_user_tables(int32_t db, int32_t domain_id);

// DOMAIN_ID 0 in every column row declared with the domain: the columns
// keep the base type their rows name.
void detach_domain_columns(int32_t db, int32_t domain_id);

// Installs the look-ups in g_domain_scan.
void register_domains();

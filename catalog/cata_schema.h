// Schemas: the rows of SYS_SCHEMAS and the cached Schema records.
#pragma once

// Creates schema `name` of user `owner` in database `db` and returns its id;
// with `owner_id_is_schema_id` the schema is the user's default one and takes
// the user's id.
int create_schema(int db, const char* name, int owner, bool owner_id_is_schema_id, bool is_sys,
                  const char* comments);

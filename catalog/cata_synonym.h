// Synonyms: SYS_SYNONYMS rows, private (of a schema) and public (schema 0),
// their cached records, the look-up name resolution uses (a private synonym
// of the schema, else a public one), and drops.
#pragma once

#include <cstdint>

// The row of a new synonym; public ones are stored with schema 0. Raises
// 320 when the schema (or the public set) already has a synonym of that
// name, 307 when a private synonym's schema has an object of that name.
void create_synonym(int32_t db, int32_t schema, int32_t owner, int32_t id, const char* name, int32_t target_schema,
                    const char* target_name, bool is_public);
// Removes the synonym of that name of the schema (0: the public one) with
// its cached record, here and on the other nodes; false when there is none.
// No right is checked: the caller's statement did.
bool remove_synonym(int32_t db, int32_t schema, const char* name);
// Target name in curr_mem() and its schema, from the cache or the rows
// (cached then); null when the name is no private synonym of the schema
// (below 1: the current one) and no public synonym.
char* get_synonym(int32_t db, int32_t schema, const char* name, int32_t& target_schema);
// DROP [PUBLIC] SYNONYM of a schema (below 1: the current one): 879 (878
// for a public one) when there is no such synonym, 168 unless the user owns
// the schema or holds the DROP right on synonyms.
void drop_synonym(int32_t db, int32_t schema, const char* name, bool is_public);
// The statement's form: a name qualified by at most a schema (279 for more
// parts, 280 for an unknown schema).
void drop_synonym(int32_t db, const char* name, bool is_public);
// Every synonym (private or public) whose target is that object.
void drop_synonym_of(int32_t db, int32_t schema, const char* name);
// Points every synonym of the object (schema, old_name) at new_name: rows
// rewritten in the caller's transaction, cached records dropped here and,
// through a close notice, on the other nodes.
void retarget_synonyms(int32_t db, int32_t schema, const char* old_name, const char* new_name);

// Installs get_synonym as the registry's synonym look-up.
void register_synonyms();

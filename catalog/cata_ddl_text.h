// The DDL text of catalog objects, for GET_DDL and the dumps: table2sql and
// the GET_DDL answer (installed as g_ddl_text). Texts are UTF-8 in
// curr_mem(); names in them are double-quoted with inner quotes doubled.
#pragma once

struct Index;
struct Table;

// The CREATE TABLE text of an open table: each kept column with its type,
// IDENTITY(current,step), DEFAULT, PRIMARY KEY and NOT NULL marks (a
// primary key of several columns as a PRIMARY KEY (...) line after them),
// then its named unique, check and foreign-key constraints, then the
// partition and subpartition clauses. With placeholder the text is a
// format of one argument: "%s" stands where the table's name goes and
// every other '%' is doubled.
char* table2sql(Table* t, bool placeholder);
// The indexes CREATE TABLE does not make (neither a key constraint's nor
// the primary key's), each as ";\nCREATE [UNIQUE] INDEX ..." on the table;
// "" when none. placeholder as for table2sql.
char* table_index_sql(Table* t, bool placeholder);

// The CREATE INDEX text of an index of an open table: [UNIQUE], the index
// and the schema-qualified table (unqualified for a temporary table), the
// stored key list (function keys as their calls) and, but for a B-tree, the
// INDEXTYPE. CREATE INDEX reads it back as the same index.
char* index2sql(Table* t, Index* x);

// Installs the GET_DDL answer: TABLE gives table2sql's text (191 for no
// such table), INDEX, named as table.index, index2sql's (239 without the
// table, 240 for no such index), VIEW the stored CREATE VIEW text (206), SEQUENCE a CREATE
// SEQUENCE starting at the next value with its options (199); other kinds
// give none. 168 when the caller holds no right on the object.
void register_ddl_text();

// A copy of an SQL text in curr_mem() with every password and key literal
// (after IDENTIFIED BY, PASSWORD, ENCRYPTOR) replaced by asterisks, for a
// text kept or sent outside the session: captured user and link statements.
char* mask_password_literals(const char* text);

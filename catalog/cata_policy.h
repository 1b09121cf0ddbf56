// Label-security policies of a database: SYS_POLICIES rows with their levels
// (SYS_LEVELS, LID the level's number 0..30000) and categories
// (SYS_CATEGORIES, CID 0..47 so that a label's category bits fit in 48).
// Rows are read and written in the caller's transaction (REQUIRES: one is
// current); names are compared as stored (the parser folds them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int kMaxPolicyCategories = 48;
constexpr int kMaxLevelValue = 30000;

// The policy's id, 0 when there is none.
int32_t get_policy_id(int32_t db, const char* name);
// The name of policy pid; false when there is none.
bool get_policy_name(int32_t db, int32_t pid, std::string* out);
// 296 when the name is taken; ids are the largest plus one.
void create_policy(int32_t db, const char* name);
// 297 no policy, 298 the level name exists, 863 the number exists.
void add_policy_level(int32_t db, const char* policy, const char* level, int32_t number);
// 297, 300 the category exists, 306 past kMaxPolicyCategories; the new
// category gets the smallest free number.
void add_policy_category(int32_t db, const char* policy, const char* category);
// 297, 296 for a taken new name.
void rename_policy(int32_t db, const char* policy, const char* new_name);
// 297, 299 (level) / 301 (category) missing, 298 / 300 new name taken.
void rename_level(int32_t db, const char* policy, const char* level, const char* new_name);
void rename_category(int32_t db, const char* policy, const char* category, const char* new_name);
// 297, 299 / 301 missing.
void drop_policy_level(int32_t db, const char* policy, const char* level);
void drop_policy_category(int32_t db, const char* policy, const char* category);
// 297, 302 while a user or table holds the policy; its levels and
// categories go with it.
void drop_policy(int32_t db, const char* name);

// The number of level `name` of policy pid, -1 when there is none.
int32_t get_level_id(int32_t db, int32_t pid, const char* name);
// The number of category `name` of policy pid, -1 when there is none.
int32_t get_cate_id(int32_t db, int32_t pid, const char* name);
// Parses "LEVEL:CAT,CAT" (without a colon: level 0, the whole text is the
// category list; a final empty piece is ignored) into a label of policy
// pid. 299 for an unknown level, 301 for an unknown category.
int64_t str_to_label(int32_t db, int32_t pid, const char* text);
// The label as text: the level's name, then ":" and the names of its
// categories separated by ","; false when the level has no row.
bool label_to_str(int32_t db, int32_t pid, int64_t label, std::string* out);

// Users' labels (SYS_USERS XLS_PID, XLS_LID, XLS_CIDS), in the caller's
// transaction; the sessions of the user take the new label at commit.
// set: level or categories null leave that part as it is (a user without a
// label in the policy then raises 1156); 158 no user, 297 no policy, 299
// unknown level, 351 unknown category.
void set_user_policy(int32_t db, const char* policy, const char* user, const char* level,
                     const std::vector<std::string>* categories);
// 158, 297, 1156 when the user has no label in the policy.
void drop_user_policy(int32_t db, const char* policy, const char* user);
// The label sessions of the user carry (0 without one), from the user cache.
int64_t cache_get_usr_policy(int32_t db, int32_t user_id);

// Writes the table's SYS_TABLES XLS_PID, XLS_COL_NO and XLS_COL_OPT (the
// hide flag); nothing when the table has no row.
void set_tab_policy_row(int32_t db, int32_t table_id, int32_t pid, int32_t col_no, int32_t opt);

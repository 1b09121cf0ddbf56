// Label-security policies of a database: SYS_POLICIES rows with their levels
// (SYS_LEVELS, LID the level's number 0..30000) and categories
// (SYS_CATEGORIES, CID 0..47 so that a label's category bits fit in 48).
// Rows are read and written in the caller's transaction (REQUIRES: one is
// current); names are compared as stored (the parser folds them).
#pragma once

#include <cstdint>

constexpr int kMaxPolicyCategories = 48;
constexpr int kMaxLevelValue = 30000;

// The policy's id, 0 when there is none.
int32_t get_policy_id(int32_t db, const char* name);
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

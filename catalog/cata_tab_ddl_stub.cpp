// Stand-ins for the modules of synonyms, triggers, audit
// definitions and statistics: none of them keeps rows yet, so a dropped
// table leaves nothing of theirs behind.
#include "catalog/cata_tab_ddl.h"

void drop_synonym_of(int32_t, int32_t, const char*) {}
void delete_trig_defines(int32_t, int32_t) {}
void del_obj_audits(int32_t, int32_t) {}
void unreg_statis(int32_t, int32_t) {}

// Replay of the B-tree tablet's redo records 40-45 (layouts in
// storage/btree_page.h). Each returns 0 when the store is not found, 1
// otherwise (applied, already applied, or a store that is neither a major
// copy nor a replica); a page that cannot be latched or does not take the
// change raises 329 at level 7 after report_store_error.
#pragma once

struct XItem;

int redo_btlet_init(XItem* item);    // 40: root and first leaf, always
int redo_btlet_root(XItem* item);    // 41: the root's two entries, always
int redo_btlet_insert(XItem* item);  // 42: pages older than the record
int redo_btlet_split1(XItem* item);  // 43: pages older than the record
int redo_btlet_split2(XItem* item);  // 44: the page image, always
int redo_btlet_del(XItem* item);     // 45: pages older than the record
int redo_btlet_set_pos(XItem* item); // 81: pages older than the record

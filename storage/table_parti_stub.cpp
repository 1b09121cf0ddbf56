// Temporary partition placement until the table catalog lands: the hooks a
// test sets, else no partition fits.
#include "storage/table_parti.h"

PartiNoFn parti_no_hook = nullptr;
PartiNoFn subparti_no_hook = nullptr;

__attribute__((weak)) int get_parti_no(Table* t, Record* rec) { return parti_no_hook ? parti_no_hook(t, rec, nullptr) : -1; }
__attribute__((weak)) int get_parti_no(Table* t, Row* row) { return parti_no_hook ? parti_no_hook(t, nullptr, row) : -1; }
__attribute__((weak)) int get_subparti_no(Table* t, Record* rec) {
  return subparti_no_hook ? subparti_no_hook(t, rec, nullptr) : -1;
}
__attribute__((weak)) int get_subparti_no(Table* t, Row* row) {
  return subparti_no_hook ? subparti_no_hook(t, nullptr, row) : -1;
}

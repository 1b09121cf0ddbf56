// The catalog's stand-ins for the services storage and the transaction layer
// call (storage/runtime_hooks.h), until the catalog proper lands.
#pragma once

char* stand_in_db_path_to_os_path(const char* path);
void stand_in_create_basic_tablespaces();
const char* stand_in_get_encrypt_key(unsigned key_no);
void stand_in_create_undo_tablespaces();

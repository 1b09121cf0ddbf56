// The catalog's stand-ins for the services storage calls
// (storage/runtime_hooks.h), until their owners land.
#pragma once

const char* stand_in_get_encrypt_key(unsigned key_no);

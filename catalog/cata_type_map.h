// Type aliases of SETUP/types.ini and the token reader of the SETUP files.
// The list is loaded during start-up and read without locks afterwards; the
// grammars reach it through parser/type_alias.h (xlateSqlType).
#pragma once

// The next blank-, tab-, CR- or LF-separated token of the file as a text in
// curr_mem(), or null at the end of the file.
char* read_text(int fd);

// Fixes the file path (folder + "/../SETUP/types.ini", else the path fixed
// before, else "../SETUP/types.ini") and reloads the aliases. A missing file
// is created (0660) with the default aliases; a file that can be neither
// opened nor created leaves the aliases as they were.
void load_type_maps(const char* folder);

// The type name the first alias equal to `name` (ASCII case folded) stands
// for, or `name` itself.
const char* type_alias_of(const char* name);

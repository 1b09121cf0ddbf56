// Files that are always read and replaced whole: small state files that
// must survive a crash either as they were or as they became, never half
// written.
#pragma once

#include <string>

// Writes `text` to path.tmp (mode 0600), syncs it, renames it over `path`
// and syncs the folder. False (the old file untouched) on any failure.
bool replace_file(const std::string& path, const std::string& text);
// Appends the whole file to `out`; false when it cannot be opened or read.
bool read_file(const std::string& path, std::string& out);

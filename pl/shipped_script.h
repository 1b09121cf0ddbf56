// The shipped packages' script (builtin/packages.sql with CR LF line ends),
// compiled into the server by the build.
#pragma once

extern const char kShippedScript[];

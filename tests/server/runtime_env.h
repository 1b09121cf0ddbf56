// Brings up the runtime pieces the server tests rely on (keys, thread list,
// striped mutexes, global memory contexts) once per test program.
#pragma once

void ensure_runtime();

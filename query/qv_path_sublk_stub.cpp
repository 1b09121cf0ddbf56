// Stand-in until sublink paths are planned: no sublink is pulled up into a
// join yet, so the search never has one to apply.
#include "query/qv_path.h"

Path* path_sublk(MemCtx*, Query*, Path*, ExprSubLink*, List*) { return nullptr; }
PathPair* path_sublk2(MemCtx*, Query*, PathPair*, ExprSubLink*, List*) { return nullptr; }

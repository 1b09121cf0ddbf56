// Names of raw identifier chains, for the grammars and the analyser.
#pragma once

struct Ident;

// The chain's name parts joined by "." up to the first argument link or the
// first part without a name, as a new string in curr_mem(); null only for a
// null chain. Raises error 64 when memory runs out.
char* ident2names(const Ident* chain);

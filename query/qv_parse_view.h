// Views in analysis: a view's CREATE VIEW text compiled into its descriptor,
// and a reference to a view analysed anew from the stored SELECT.
#pragma once

struct Query;
struct View;

// Parses the text, keeps its SELECT in v->query (v->mem) and analyses a
// copy once to check it; 894 when the text is no CREATE VIEW, else the
// analysis error. Registered as the catalog's view compiler.
void compile_view_text(View* v, const char* sql);

// The view's SELECT analysed as a nested block of `parent` (null for none),
// mode 3, with the view's schema current; the schema comes back however the
// analysis ends.
Query* analyse_view(Query* parent, View* v);

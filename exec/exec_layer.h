// The executor's registration with the layers below it: the evaluator that
// storage's heap rebuild calls.
#pragma once

void register_exec_layer();

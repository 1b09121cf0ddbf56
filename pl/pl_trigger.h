// Triggers in the procedural layer: CREATE TRIGGER and ALTER TRIGGER
// ENABLE/DISABLE, and the hooks through which the row layer (stmt) has a
// trigger's body compiled and run. A body compiles as a routine whose first
// five slots are the NEW and OLD row records and the INSERTING, UPDATING
// and DELETING flags; it runs as the trigger's owner.
#pragma once

// Installs the two statement executors and stmt's g_trigger_hooks.
void register_triggers_runtime();

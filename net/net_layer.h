// Registration of the session layer: its start-up and shutdown steps and the
// client-request task type.
#pragma once

void register_net_layer();

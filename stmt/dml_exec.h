// Running a plan of any of the four statement kinds.
#pragma once

struct DMLNode;

// Runs the plan with its executor (SELECT rows go to the client when
// send_rows is set and no INTO binding is installed); 245 for another tag.
void exec_dml(DMLNode* plan, bool send_rows);

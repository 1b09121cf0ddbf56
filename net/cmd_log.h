// COMMAND.LOG in ./QVLOG: one line per logged client command (who, from
// where, when, the text and the first row of its parameters), rotated at
// errlog_size MB. Lines of concurrent requests never interleave.
#pragma once

struct DBC;

// Start-up and shutdown; the file opens with the first line.
void open_command_log();
void close_command_log();
// Writes the line of `length` bytes of `text` sent on `conn`; nothing for a
// null text or a length of 2. Secrets after IDENTIFIED BY, PASSWORD and
// ENCRYPTOR are masked; line breaks in the text become blanks.
void reg_command(DBC* conn, const char* text, int length);
// Closes the file if it is open (the request loop, while reg_command is off).
void close_command_log_file();

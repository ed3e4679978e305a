// server/scores_admin.h -- vantor-scores' administration commands: list, remove, export, backup
#pragma once

// ---- public functions

// When argv[1] names a command, runs it against the database directly (no running server needed),
// sets *status to the exit status and returns true; otherwise returns false.
bool scores_admin_run(int argc, char** argv, int* status);

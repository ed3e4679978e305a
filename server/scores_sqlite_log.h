// server/scores_sqlite_log.h -- a SQLite file layer that hands a commit's log writes to the system in one call
//
// In WAL mode SQLite writes each page of a commit to the log as two writes (the frame's header, then
// the page) and then syncs the log: a commit of a hundred runs makes some five hundred system calls
// before its sync. The layer registered here sits over the default one and, for log files only,
// gathers writes that follow on from each other and passes them on in one write just before the
// log is synced, read, truncated, measured or closed (or when a write does not follow on). Every
// other file and call goes straight through.
//
// Nothing a commit writes is durable before its sync either way. Other connections find a frame
// only through the log's index, which SQLite updates after the commit's sync, so a connection that
// uses this layer must sync every commit (synchronous=FULL): it is meant for the one that commits.
#pragma once

// ---- constants

constexpr const char* scores_sqlite_log_vfs = "vantor-log"; // the name to open a connection with

// ---- public functions

// Registers the layer over the default file layer (once; later calls do nothing). False when SQLite
// has no default layer or refuses the registration.
bool scores_sqlite_log_register();

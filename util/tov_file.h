// util/tov_file.h -- opening files that must be regular files, without ever blocking
#pragma once
#include <cstdio>

// How a file is opened: reading from the start, or writing it anew (created when missing, emptied
// when it exists).
enum class tov_file_access { read, rewrite };

// Opens `path` like fopen with "rb" or "wb", but only when it is a regular file: a FIFO, a device or
// a directory under that name is never read, written or truncated, and opening it never waits (a
// FIFO without a peer blocks a plain fopen for good). Returns null when the file cannot be opened;
// `not_regular` (may be null) tells whether that was because something other than a regular file
// is there. The check is made on the opened descriptor, so nothing can swap the file in between.
FILE* tov_file_open_regular(const char* path, tov_file_access access, bool* not_regular);

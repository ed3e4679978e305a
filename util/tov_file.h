// util/tov_file.h -- opening files that must be regular files, without ever blocking
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// How a file is opened: reading from the start, or writing it anew (created when missing, emptied
// when it exists).
enum class tov_file_access { read, rewrite };

// Opens `path` like fopen with "rb" or "wb", but only when it is a regular file: a FIFO, a device or
// a directory under that name is never read, written or truncated, and opening it never waits (a
// FIFO without a peer blocks a plain fopen for good). Returns null when the file cannot be opened;
// `not_regular` (may be null) tells whether that was because something other than a regular file
// is there. The check is made on the opened descriptor, so nothing can swap the file in between.
FILE* tov_file_open_regular(const char* path, tov_file_access access, bool* not_regular);

// The whole of the regular file at `path`, when it is no larger than `max_size` bytes, read without
// ever waiting on a FIFO or a device. Returns null when `bytes` holds it, else the reason it does not;
// `missing` tells whether that was because nothing is at the path.
const char* tov_file_read_bounded(const char* path, size_t max_size, std::vector<uint8_t>* bytes, bool* missing);
// Puts `size` bytes at `path` in one step: they are written to a new file beside it (whatever a
// crashed save left at that name goes first; a link there is never followed), flushed to the disk
// and renamed over the path, so a reader sees the old file or the new one, never a part. Returns 0,
// or the errno value of the step that failed (the temporary file is removed then).
int tov_file_replace(const char* path, const uint8_t* data, size_t size);

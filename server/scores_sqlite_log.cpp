// server/scores_sqlite_log.cpp -- a SQLite file layer that hands a commit's log writes to the system in one call
#include "server/scores_sqlite_log.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sqlite3.h>

// ---- constants

// Bytes gathered at most, then they are written: the default layer takes at most 128 KiB - 1 bytes
// in one write (it masks larger sizes).
constexpr sqlite3_int64 gather_limit = (128 << 10) - 1;
constexpr size_t record_alignment = 8;            // what SQLite's own file records are aligned to
// Versions of a file's method table: from 2 it has the shared memory calls, from 3 the mapping ones.
constexpr int shm_methods_version = 2;
constexpr int fetch_methods_version = 3;

// ---- types

// What SQLite allocates for a file opened through this layer: this record, then the default layer's
// own file record.
struct layered_file {
    sqlite3_file base;       // base.pMethods is `methods`
    sqlite3_file* inner;     // the default layer's file, right after this record
    bool log;                // a write-ahead log: its writes are gathered
    unsigned char* gathered; // writes not passed on yet (malloc'd when first needed)
    sqlite3_int64 start;     // the file offset of gathered[0]
    sqlite3_int64 length;    // bytes in gathered, of gather_limit allocated
};

constexpr int layered_size = static_cast<int>((sizeof(layered_file) + record_alignment - 1) / record_alignment *
                                              record_alignment);

// ---- state

// Set once by scores_sqlite_log_register, under register_lock; read-only afterwards.
static std::mutex register_lock;
static sqlite3_vfs layer{};
static sqlite3_vfs* below = nullptr; // the default layer

static int layer_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags);
static int file_close(sqlite3_file* file);
static int file_read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset);
static int file_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset);
static int file_truncate(sqlite3_file* file, sqlite3_int64 size);
static int file_sync(sqlite3_file* file, int flags);
static int file_size(sqlite3_file* file, sqlite3_int64* size);
static int file_lock(sqlite3_file* file, int level);
static int file_unlock(sqlite3_file* file, int level);
static int file_check_reserved(sqlite3_file* file, int* reserved);
static int file_control(sqlite3_file* file, int op, void* argument);
static int file_sector_size(sqlite3_file* file);
static int file_characteristics(sqlite3_file* file);
static int file_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** mapped);
static int file_shm_lock(sqlite3_file* file, int offset, int n, int flags);
static void file_shm_barrier(sqlite3_file* file);
static int file_shm_unmap(sqlite3_file* file, int delete_flag);
static int file_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pages);
static int file_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* pages);
static layered_file* layered(sqlite3_file* file);
static int gathered_write(layered_file* file);

static const sqlite3_io_methods methods = {
    fetch_methods_version, file_close, file_read, file_write, file_truncate, file_sync, file_size, file_lock,
    file_unlock, file_check_reserved, file_control, file_sector_size, file_characteristics, file_shm_map,
    file_shm_lock, file_shm_barrier, file_shm_unmap, file_fetch, file_unfetch,
};

// ---- public functions

bool scores_sqlite_log_register() {
    std::lock_guard<std::mutex> guard(register_lock);
    if (below != nullptr) {
        return true;
    }
    sqlite3_vfs* found = sqlite3_vfs_find(nullptr);
    if (found == nullptr) {
        return false;
    }
    // The default layer's other calls are used as they are: they read only its limits and its own
    // data from the layer record, which the copy keeps.
    layer = *found;
    layer.pNext = nullptr;
    layer.zName = scores_sqlite_log_vfs;
    layer.szOsFile = layered_size + found->szOsFile;
    layer.xOpen = layer_open;
    if (sqlite3_vfs_register(&layer, 0) != SQLITE_OK) {
        return false;
    }
    below = found;
    return true;
}

// ---- internal helpers

static int layer_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    layered_file* record = layered(file);
    record->inner = reinterpret_cast<sqlite3_file*>(reinterpret_cast<unsigned char*>(file) + layered_size);
    record->inner->pMethods = nullptr;
    record->log = (flags & SQLITE_OPEN_WAL) != 0;
    record->gathered = nullptr;
    record->start = 0;
    record->length = 0;
    const int result = below->xOpen(below, name, record->inner, flags, out_flags);
    if (result != SQLITE_OK && record->inner->pMethods != nullptr) {
        record->inner->pMethods->xClose(record->inner);
    }
    file->pMethods = result == SQLITE_OK && record->inner->pMethods != nullptr ? &methods : nullptr;
    return result;
}

static int file_close(sqlite3_file* file) {
    layered_file* record = layered(file);
    const int written = gathered_write(record);
    std::free(record->gathered);
    record->gathered = nullptr;
    const int closed = record->inner->pMethods->xClose(record->inner);
    return written != SQLITE_OK ? written : closed;
}

static int file_read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
    layered_file* record = layered(file);
    const int written = gathered_write(record);
    return written != SQLITE_OK ? written : record->inner->pMethods->xRead(record->inner, data, amount, offset);
}

// A log's write that follows on from those gathered joins them; one that does not, or that would
// pass the limit, first sends them on. Without memory for them (or room, for a write larger than
// the limit) the write goes through at once.
static int file_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    layered_file* record = layered(file);
    if (!record->log) {
        return record->inner->pMethods->xWrite(record->inner, data, amount, offset);
    }
    if (record->length > 0 &&
        (offset != record->start + record->length || record->length + amount > gather_limit)) {
        const int written = gathered_write(record);
        if (written != SQLITE_OK) {
            return written;
        }
    }
    if (record->gathered == nullptr) {
        record->gathered = static_cast<unsigned char*>(std::malloc(gather_limit));
    }
    if (record->gathered == nullptr || amount > gather_limit) {
        return record->inner->pMethods->xWrite(record->inner, data, amount, offset);
    }
    if (record->length == 0) {
        record->start = offset;
    }
    std::memcpy(record->gathered + record->length, data, static_cast<size_t>(amount));
    record->length += amount;
    return SQLITE_OK;
}

static int file_truncate(sqlite3_file* file, sqlite3_int64 size) {
    layered_file* record = layered(file);
    const int written = gathered_write(record);
    return written != SQLITE_OK ? written : record->inner->pMethods->xTruncate(record->inner, size);
}

static int file_sync(sqlite3_file* file, int flags) {
    layered_file* record = layered(file);
    const int written = gathered_write(record);
    return written != SQLITE_OK ? written : record->inner->pMethods->xSync(record->inner, flags);
}

static int file_size(sqlite3_file* file, sqlite3_int64* size) {
    layered_file* record = layered(file);
    const int written = gathered_write(record);
    return written != SQLITE_OK ? written : record->inner->pMethods->xFileSize(record->inner, size);
}

static int file_lock(sqlite3_file* file, int level) {
    sqlite3_file* inner = layered(file)->inner;
    return inner->pMethods->xLock(inner, level);
}

static int file_unlock(sqlite3_file* file, int level) {
    sqlite3_file* inner = layered(file)->inner;
    return inner->pMethods->xUnlock(inner, level);
}

static int file_check_reserved(sqlite3_file* file, int* reserved) {
    sqlite3_file* inner = layered(file)->inner;
    return inner->pMethods->xCheckReservedLock(inner, reserved);
}

// What a control asks of the file (its size hint, its state) sees every write made so far.
static int file_control(sqlite3_file* file, int op, void* argument) {
    layered_file* record = layered(file);
    const int written = gathered_write(record);
    return written != SQLITE_OK ? written : record->inner->pMethods->xFileControl(record->inner, op, argument);
}

static int file_sector_size(sqlite3_file* file) {
    sqlite3_file* inner = layered(file)->inner;
    return inner->pMethods->xSectorSize(inner);
}

static int file_characteristics(sqlite3_file* file) {
    sqlite3_file* inner = layered(file)->inner;
    return inner->pMethods->xDeviceCharacteristics(inner);
}

// The shared memory and mapping calls exist from the default layer's method version 2 and 3 on.
static int file_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** mapped) {
    sqlite3_file* inner = layered(file)->inner;
    if (inner->pMethods->iVersion < shm_methods_version || inner->pMethods->xShmMap == nullptr) {
        return SQLITE_IOERR_SHMMAP;
    }
    return inner->pMethods->xShmMap(inner, region, size, extend, mapped);
}

static int file_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
    sqlite3_file* inner = layered(file)->inner;
    if (inner->pMethods->iVersion < shm_methods_version || inner->pMethods->xShmLock == nullptr) {
        return SQLITE_IOERR_SHMLOCK;
    }
    return inner->pMethods->xShmLock(inner, offset, n, flags);
}

static void file_shm_barrier(sqlite3_file* file) {
    sqlite3_file* inner = layered(file)->inner;
    if (inner->pMethods->iVersion >= shm_methods_version && inner->pMethods->xShmBarrier != nullptr) {
        inner->pMethods->xShmBarrier(inner);
    }
}

static int file_shm_unmap(sqlite3_file* file, int delete_flag) {
    sqlite3_file* inner = layered(file)->inner;
    if (inner->pMethods->iVersion < shm_methods_version || inner->pMethods->xShmUnmap == nullptr) {
        return SQLITE_OK;
    }
    return inner->pMethods->xShmUnmap(inner, delete_flag);
}

// Without the default layer's mapping SQLite reads the pages instead.
static int file_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pages) {
    layered_file* record = layered(file);
    *pages = nullptr;
    if (record->inner->pMethods->iVersion < fetch_methods_version || record->log) {
        return SQLITE_OK;
    }
    return record->inner->pMethods->xFetch(record->inner, offset, amount, pages);
}

static int file_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* pages) {
    sqlite3_file* inner = layered(file)->inner;
    if (inner->pMethods->iVersion < fetch_methods_version) {
        return SQLITE_OK;
    }
    return inner->pMethods->xUnfetch(inner, offset, pages);
}

static layered_file* layered(sqlite3_file* file) { return reinterpret_cast<layered_file*>(file); }

// Passes the gathered writes on in one write; they are gone from the buffer whatever it answers.
static int gathered_write(layered_file* file) {
    if (file->length == 0) {
        return SQLITE_OK;
    }
    const int result = file->inner->pMethods->xWrite(file->inner, file->gathered, static_cast<int>(file->length),
                                                      file->start);
    file->length = 0;
    return result;
}

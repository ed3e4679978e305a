// game/best_run_file.cpp -- the personal best file: reading it safely, saving it atomically
//
// Its content is a recorded run's bytes (net/run_recording.h). A file is used only when every field
// holds, its length is exactly what the counts say, and it is a best of the course asked for.
#include <cstdio>
#include <cstring>
#include <utility>

#include "game/best_run.h"
#include "util/tov_file.h"

// ---- public functions --------------------------------------------------------------------------

bool best_run_file_read(const char* path, uint32_t course, uint32_t checkpoint_count, best_run* out) {
    std::vector<uint8_t> bytes;
    bool missing = false;
    const char* problem = tov_file_read_bounded(path, run_recording_max_size, &bytes, &missing);
    if (missing) return false;
    if (problem == nullptr) problem = best_run_decode(bytes.data(), bytes.size(), course, checkpoint_count, out);
    if (problem != nullptr) {
        std::printf("Ignoring the personal best file %s: %s.\n", path, problem);
        return false;
    }
    return true;
}

bool best_run_file_write(const char* path, const best_run* run) {
    const std::vector<uint8_t> bytes = run_recording_encode(run);
    const int error = tov_file_replace(path, bytes.data(), bytes.size());
    if (error != 0) std::printf("Could not save the personal best file %s: %s\n", path, std::strerror(error));
    return error == 0;
}

const char* best_run_decode(const uint8_t* bytes, size_t size, uint32_t course, uint32_t checkpoint_count,
                            best_run* out) {
    best_run run{};
    const char* problem = run_recording_decode(bytes, size, &run);
    if (problem != nullptr) return problem;
    if (run.course != course) return "the best of another course";
    if (run.checkpoint_count != checkpoint_count) return "a different number of checkpoints";
    *out = std::move(run);
    return nullptr;
}

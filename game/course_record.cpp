// game/course_record.cpp -- racing the course record: the background fetch and upload, the ghost
//
// A fetch or an upload is a job record shared by the main thread and the one thread that works it.
// The worker writes the job's results and then sets `done` (release); the main thread reads them
// only after seeing `done` (acquire). The main thread never waits for a worker: it lets go of a job
// it no longer wants, and whichever side lets go last frees it.
#include "game/course_record.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "net/network.h"
#include "util/tov_units.h"

// ---- types -------------------------------------------------------------------------------------

struct fetch_job {
    std::atomic<bool> done{false};
    network_peer peer{};        // in
    uint32_t course = 0;        // in
    uint32_t checkpoint_count = 0; // in
    const char* problem = nullptr; // out: why the answer was refused, null when it was taken
    bool answered = false;      // out: the server sent something (silence is no fault worth a line)
    bool found = false;         // out: `record` holds the run the server sent
    course_record record{};     // out
};

struct upload_job {
    std::atomic<bool> done{false};
    network_peer peer{};           // in
    std::vector<uint8_t> message;  // in: the whole upload
    const char* problem = nullptr; // out: what went wrong with the exchange, null when it went through
    bool answered = false;         // out
    score_upload_result result = score_upload_stored; // out, when the exchange went through
};

// ---- state -------------------------------------------------------------------------------------

course_record course_record_shown; // owned here; replaced when a checked answer arrives
bool course_record_valid;          // owned here; cleared when a course starts and by course_record_clear

static std::shared_ptr<fetch_job> fetching;  // owned here: the fetch of the course last started, until it ends
static std::shared_ptr<upload_job> uploading; // owned here: the last finished run's upload, until it ends

// ---- internal helpers (declared) ---------------------------------------------------------------

template <typename job> static bool start_worker(const std::shared_ptr<job>& shared, void* (*work)(void*));
static void* fetch_work(void* argument);
static void* upload_work(void* argument);
static const char* check_answer(const std::vector<uint8_t>& body, fetch_job* job);
static void take_fetch();
static void take_upload();
static bool players_own_best();

// ---- public functions --------------------------------------------------------------------------

void course_record_course_started(uint32_t course, uint32_t checkpoint_count) {
    course_record_valid = false;
    auto job = std::make_shared<fetch_job>();
    job->peer = network_peer_current();
    job->course = course;
    job->checkpoint_count = checkpoint_count;
    fetching = start_worker(job, fetch_work) ? job : nullptr;
}

void course_record_frame_update() {
    if (fetching && fetching->done.load(std::memory_order_acquire)) take_fetch();
    if (uploading && uploading->done.load(std::memory_order_acquire)) take_upload();
}

bool course_record_busy() { return fetching != nullptr || uploading != nullptr; }

bool course_record_ghost(best_run_pose* pose) {
    return course_record_valid && !players_own_best() && best_run_ghost_of(&course_record_shown.run, pose);
}

void course_record_upload(const score_entry* entry, const best_run* run) {
    auto job = std::make_shared<upload_job>();
    job->peer = network_peer_current();
    const std::vector<uint8_t> recording = run_recording_encode(run);
    job->message = score_upload_encode(entry, recording.data(), recording.size());
    uploading = start_worker(job, upload_work) ? job : nullptr;
}

void course_record_clear() {
    course_record_shown = {};
    course_record_valid = false;
    fetching = nullptr;
    uploading = nullptr;
}

// ---- internal helpers --------------------------------------------------------------------------

// A detached thread running `work` on its own reference to the job. False when no thread could be
// made (the exchange is then skipped, as with a dead server).
template <typename job> static bool start_worker(const std::shared_ptr<job>& shared, void* (*work)(void*)) {
    auto* reference = new std::shared_ptr<job>(shared);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, work, reference) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) delete reference;
    return started;
}

static void* fetch_work(void* argument) {
    const std::unique_ptr<std::shared_ptr<fetch_job>> reference(static_cast<std::shared_ptr<fetch_job>*>(argument));
    fetch_job* job = reference->get();
    std::vector<uint8_t> body;
    const char* failure = network_download_replay(job->peer, job->course, course_record_rank_asked, &body,
                                                  &job->answered);
    // A server that could not be reached, or said nothing, costs the ghost and no line.
    if (failure == nullptr && !body.empty()) job->problem = check_answer(body, job);
    else if (failure != nullptr && job->answered) job->problem = failure;
    job->done.store(true, std::memory_order_release);
    return nullptr;
}

static void* upload_work(void* argument) {
    const std::unique_ptr<std::shared_ptr<upload_job>> reference(static_cast<std::shared_ptr<upload_job>*>(argument));
    upload_job* job = reference->get();
    job->problem = network_upload_replay(job->peer, job->message, &job->result, &job->answered);
    job->done.store(true, std::memory_order_release);
    return nullptr;
}

// The body of a download reply for the job's course, checked as strictly as a best file read from
// disk; null when job->record holds it.
static const char* check_answer(const std::vector<uint8_t>& body, fetch_job* job) {
    course_record record{};
    const uint8_t* recording = nullptr;
    size_t recording_size = 0;
    if (!score_download_reply_decode(body.data(), body.size(), &record.rank, &record.entry, &recording,
                                     &recording_size)) {
        return "too short";
    }
    if (record.rank < course_record_rank_asked) return "a rank above the first";
    for (size_t i = sizeof record.rank; i < score_download_rank_size; i++) {
        if (body[i] != 0) return "reserved bytes set";
    }
    if (record.entry.course != job->course) return "the run of another course";
    if (record.entry.name[0] == '\0') return "an empty entry";
    const char* problem = best_run_decode(recording, recording_size, job->course, job->checkpoint_count, &record.run);
    if (problem != nullptr) return problem;
    if (record.run.finish_micros / micros_per_milli != record.entry.time_ms) return "a run whose time is not its entry's";
    job->record = std::move(record);
    job->found = true;
    return nullptr;
}

// Main thread: an ended fetch for the course still being played is shown; a refused one says why.
static void take_fetch() {
    const std::shared_ptr<fetch_job> job = std::move(fetching);
    if (job->problem != nullptr) {
        std::printf("Ignoring the course record from the high-score server: %s.\n", job->problem);
        return;
    }
    if (!job->found) return;
    course_record_shown = std::move(job->record);
    course_record_valid = true;
}

// Main thread: an upload the server refused, or answered wrongly, is told in one line; one that
// could not reach the server at all is not (the submit before it has said so).
static void take_upload() {
    const std::shared_ptr<upload_job> job = std::move(uploading);
    if (job->problem != nullptr && job->answered) {
        std::printf("Could not upload the run's recording: %s.\n", job->problem);
    } else if (job->problem == nullptr && job->result != score_upload_stored) {
        std::printf("The high-score server did not keep the run's recording (reason %u).\n",
                    static_cast<uint32_t>(job->result));
    }
}

// The record is the player's own personal best (same holder, same time): its ghost runs already.
static bool players_own_best() {
    if (!best_run_best_valid || best_run_best.course != course_record_shown.run.course) return false;
    if (best_run_best.finish_micros / micros_per_milli != course_record_shown.entry.time_ms) return false;
    const size_t length = strnlen(player_nickname, score_name_size - 1);
    const size_t record_length = strnlen(course_record_shown.entry.name, score_name_size);
    return length == record_length && std::memcmp(player_nickname, course_record_shown.entry.name, length) == 0;
}

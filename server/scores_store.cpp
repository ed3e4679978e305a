// server/scores_store.cpp -- runs on their way to storage: a bounded queue, group commit, retries, lists
#include "server/scores_store.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/scores_log.h"
#include "server/scores_message.h"
#include "util/tov_units.h"

// ---- constants

constexpr size_t batch_limit = 4096; // runs in one transaction
constexpr std::chrono::milliseconds first_retry{50};
constexpr std::chrono::milliseconds longest_retry{2000};
constexpr size_t detail_capacity = 96; // bytes of a dropped run's log detail
// The longest a list waits for the commit of the runs read before it; then it is answered from the
// committed state. Well under the game's 2 s receive limit.
constexpr std::chrono::milliseconds list_wait_limit{1000};
// An upload whose run is not stored yet (committed by another server behind a load balancer a
// moment later), or that storage cannot take now, is tried again this often, for this long.
constexpr std::chrono::milliseconds upload_retry_pause{250};
constexpr std::chrono::milliseconds upload_retry_limit{3000};
// Runs (and uploads) nobody waits for are committed together once the oldest has waited this long:
// a commit's sync and its fixed work are shared by all of them. A list or a download that waits for
// a queued run has it committed at once.
constexpr std::chrono::milliseconds commit_delay{20};

// ---- types

using clock_type = std::chrono::steady_clock;

struct list_request {
    uint32_t course;
    uint64_t after; // runs queued before the request: all of them are committed first
    void* token;
    clock_type::time_point due; // answered by then whatever is committed
    uint64_t behind;            // when answered: runs of its course not yet committed
};

// A course's table as read once in a storage round.
struct course_table {
    uint32_t course;
    bool read; // false: the read failed, and the round's lists of the course go unanswered
    std::array<score_entry, score_table_size> entries;
};

enum class replay_kind : uint8_t { upload, download };

// An upload or a download on its way through storage.
struct replay_job {
    replay_kind kind;
    uint64_t after;                   // runs queued before it: all of them are committed first
    void* token;
    score_entry entry;                // upload: the run
    std::vector<uint8_t> recording;   // upload: its recording
    uint64_t held;                    // upload: budget bytes given back when answered
    std::string peer;                 // upload: for the log
    uint32_t course;                  // download
    uint32_t rank;                    // download
    clock_type::time_point not_before; // tried again no earlier
    clock_type::time_point give_up;    // a download is answered, an upload refused, by then
    clock_type::time_point since;      // an upload: queued (or put back for a retry) then
};

// ---- state

// Set by scores_store_start; read by the storage thread.
static const scores_backend* engine = nullptr;
static scores_list_done list_done = nullptr;
static scores_replay_done replay_done = nullptr;
static uint64_t upload_budget = 0;
static size_t queue_limit = 0;
static std::thread worker;

// Guarded by `lock`; shared by the event loop (producer) and the storage thread.
static std::mutex lock;
static std::condition_variable wake;
static std::deque<score_entry> queue;       // oldest first; a run leaves it once committed
static std::deque<clock_type::time_point> queued_at; // when each run in `queue` came, in its order
static std::deque<list_request> lists;      // in arrival order
static std::deque<replay_job> replay_jobs;  // in arrival order, retried ones put back at the end
static uint64_t queued_total = 0;           // runs ever queued
static uint64_t committed_total = 0;        // runs ever committed (they left the queue in order)
// Runs of each course in the queue; changed under `lock`, read by the event loop without it: once a
// course's count is back to 0 its runs' commit has returned.
static std::array<std::atomic<uint32_t>, scores_course_limit> queued_of_course{};
static bool stopping = false;
static clock_type::time_point drain_end;    // when stopping: give up on storage after this

// The reading thread, for an engine whose list_beside costs a round trip: it answers the lists of
// courses with no run queued from the committed state, beside the storage thread's commits.
static std::thread reading;
static std::mutex reading_lock;
static std::condition_variable reading_wake;
static std::vector<std::pair<uint32_t, void*>> reading_lists; // course and token; guarded by reading_lock
static bool reading_stopping = false;                          // guarded by reading_lock

// Storage thread only.
static bool failing = false;                // the last commit failed; lists read the committed state
static std::chrono::milliseconds retry_wait{0};
static clock_type::time_point retry_at;
static uint64_t failed_attempts = 0;

// Counters for the metrics, written by the storage thread.
static std::atomic<uint64_t> commits{0};
static std::atomic<uint64_t> lists_read{0};
static std::atomic<uint64_t> queue_depth{0};
static std::array<std::atomic<uint64_t>, scores_commit_buckets.size()> commit_buckets{};
static std::atomic<uint64_t> commit_micros{0};
static std::atomic<uint64_t> replays_stored{0};
static std::atomic<uint64_t> replay_bytes{0};
static std::atomic<uint64_t> replays_served{0};
static std::atomic<uint64_t> upload_bytes_held{0}; // written by both threads

static void storage_run();
static void reading_run();
static bool course_idle(uint32_t course);
static bool commit_wanted(clock_type::time_point now);
static bool upload_due(const replay_job& job, clock_type::time_point now);
static course_table* table_of(uint32_t course, std::vector<course_table>* tables,
                              scores_backend_status (*read)(uint32_t, score_entry*, std::string*), std::string* why);
static void lists_take(std::vector<list_request>* ready);
static void lists_answer(const std::vector<list_request>& ready, std::vector<course_table>* tables);
static bool list_ready(const list_request& request, clock_type::time_point now);
static uint32_t queued_runs_of(uint32_t course);
static void replays_take(replay_kind kind, uint64_t committed, std::vector<replay_job>* taken);
static void commit_round(const std::vector<score_entry>& batch, std::vector<replay_job>* uploads);
static void answer(const list_request& request, std::vector<course_table>* tables);
static bool replay_ready(const replay_job& job, clock_type::time_point now, uint64_t committed);
static void replay_queue(replay_job job);
static void download_answer(const replay_job* job);
static void upload_settle(replay_job* job, scores_backend_status status, const std::string& why);
static void upload_answer(replay_job* job, score_upload_result result, const std::string& why);

// ---- public functions

void scores_store_start(const scores_backend* backend, uint32_t limit, scores_list_done done,
                        scores_replay_done replay, uint64_t budget) {
    engine = backend;
    list_done = done;
    replay_done = replay;
    upload_budget = budget;
    queue_limit = limit;
    worker = std::thread(storage_run);
    if (engine->list_beside != nullptr && !engine->list_beside_at_once) {
        reading_stopping = false;
        reading = std::thread(reading_run);
    }
}

// Both wake the storage thread after letting go of the lock, so it does not wake only to wait for it.
// A run wakes it only when it changes when the next commit is due: the first run queued, or the one
// that fills a batch.
void scores_store_submit(const score_entry* entry, const char* peer) {
    bool queued = false;
    bool news = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        queued = queue.size() < queue_limit;
        news = queue.empty() || queue.size() + 1 == batch_limit;
        if (queued) {
            queue.push_back(*entry);
            queued_at.push_back(clock_type::now());
            queued_total++;
            if (entry->course < scores_course_limit) {
                queued_of_course[entry->course].fetch_add(1, std::memory_order_relaxed);
            }
            queue_depth.store(queue.size(), std::memory_order_relaxed);
        }
    }
    if (queued) {
        if (news) {
            wake.notify_one();
        }
        return;
    }
    char detail[detail_capacity];
    std::snprintf(detail, sizeof detail, "the queue holds %zu runs waiting for storage", queue_limit);
    scores_log_event(scores_event::run_dropped, peer, detail);
}

void scores_store_list(uint32_t course, void* token) {
    if (reading.joinable() && course_idle(course)) {
        {
            std::lock_guard<std::mutex> guard(reading_lock);
            reading_lists.emplace_back(course, token);
        }
        reading_wake.notify_one();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        lists.push_back({course, queued_total, token, clock_type::now() + list_wait_limit, 0});
    }
    wake.notify_one();
}

bool scores_store_list_now(uint32_t course, score_entry* entries) {
    if (engine->list_beside == nullptr || !engine->list_beside_at_once || !course_idle(course)) {
        return false;
    }
    std::string why;
    if (engine->list_beside(course, entries, &why) != scores_backend_status::ok) {
        return false; // storage reads it instead, and logs what fails there
    }
    lists_read.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool scores_store_reserve(uint64_t bytes) {
    uint64_t held = upload_bytes_held.load(std::memory_order_relaxed);
    do {
        if (held + bytes > upload_budget) return false;
    } while (!upload_bytes_held.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

void scores_store_release(uint64_t bytes) { upload_bytes_held.fetch_sub(bytes, std::memory_order_relaxed); }

void scores_store_upload(const score_entry* entry, std::vector<uint8_t> recording, uint64_t held, const char* peer,
                         void* token) {
    replay_job job{};
    job.kind = replay_kind::upload;
    job.token = token;
    job.entry = *entry;
    job.recording = std::move(recording);
    job.held = held;
    job.peer = peer;
    job.give_up = clock_type::now() + upload_retry_limit;
    replay_queue(std::move(job));
}

void scores_store_download(uint32_t course, uint32_t rank, void* token) {
    replay_job job{};
    job.kind = replay_kind::download;
    job.token = token;
    job.course = course;
    job.rank = rank;
    job.give_up = clock_type::now() + list_wait_limit;
    replay_queue(std::move(job));
}

uint64_t scores_store_stop(uint32_t drain_limit_ms) {
    if (reading.joinable()) { // first: the lists it cannot read go to the storage thread
        {
            std::lock_guard<std::mutex> guard(reading_lock);
            reading_stopping = true;
        }
        reading_wake.notify_one();
        reading.join();
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
        drain_end = clock_type::now() + std::chrono::milliseconds(drain_limit_ms);
        wake.notify_one();
    }
    worker.join();
    const uint64_t lost = queue.size();
    if (lost > 0) {
        scores_log_line("shutdown: %llu runs could not be stored and are lost",
                        static_cast<unsigned long long>(lost));
    }
    return lost;
}

scores_store_figures scores_store_read() {
    scores_store_figures figures{};
    {
        std::lock_guard<std::mutex> guard(lock);
        figures.stored = committed_total;
    }
    figures.commits = commits.load(std::memory_order_relaxed);
    figures.lists = lists_read.load(std::memory_order_relaxed);
    figures.queue_depth = queue_depth.load(std::memory_order_relaxed);
    for (size_t i = 0; i < commit_buckets.size(); i++) {
        figures.commit_buckets[i] = commit_buckets[i].load(std::memory_order_relaxed);
    }
    figures.commit_seconds = static_cast<double>(commit_micros.load(std::memory_order_relaxed)) / micros_per_second;
    figures.replays_stored = replays_stored.load(std::memory_order_relaxed);
    figures.replay_bytes = replay_bytes.load(std::memory_order_relaxed);
    figures.replays_served = replays_served.load(std::memory_order_relaxed);
    figures.upload_bytes_held = upload_bytes_held.load(std::memory_order_relaxed);
    return figures;
}

// ---- internal helpers

// Each round: answer the lists that need not wait (no run of their course queued, or storage cannot
// commit now); when a commit is wanted (commit_wanted), commit what is queued (unless waiting out a
// back-off) together with the uploads whose runs are committed or in the batch, in one transaction
// and one sync; then answer every list whose course's runs are committed or whose wait is over;
// then the downloads. Between engine calls nothing else blocks, so a list waits about one commit
// attempt past its due time at most.
static void storage_run() {
    std::vector<score_entry> batch;
    std::vector<list_request> ready;
    std::vector<course_table> tables; // the courses read for one lists_answer
    std::vector<replay_job> uploads;
    std::vector<replay_job> downloads;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(lock);
            const auto has_work = [] {
                const clock_type::time_point now = clock_type::now();
                const bool may_commit = !queue.empty() && now >= retry_at && commit_wanted(now);
                const bool replay_due = std::any_of(replay_jobs.begin(), replay_jobs.end(), [now](const replay_job& job) {
                    return job.kind == replay_kind::download ? replay_ready(job, now, committed_total)
                                                             : upload_due(job, now);
                });
                return may_commit || !lists.empty() || replay_due ||
                       (stopping && (queue.empty() || now >= drain_end));
            };
            // Woken by new work, or in time for a retry (of the queue's commit or of a replay) or for
            // the commit of runs and uploads nobody waits for; the time is worked out again after
            // every wake, since new work can bring it forward.
            while (!has_work()) {
                clock_type::time_point next = clock_type::time_point::max();
                if (!queue.empty()) {
                    next = failing ? retry_at : queued_at.front() + commit_delay;
                }
                for (const replay_job& job : replay_jobs) {
                    const clock_type::time_point ready = job.kind == replay_kind::upload
                                                             ? std::max(job.not_before, job.since + commit_delay)
                                                             : job.not_before;
                    next = std::min(next, job.after <= committed_total ? ready : std::max(ready, job.give_up));
                }
                if (next != clock_type::time_point::max()) {
                    wake.wait_until(guard, next);
                } else {
                    wake.wait(guard);
                }
            }
            if (stopping && lists.empty() && replay_jobs.empty() && (queue.empty() || clock_type::now() >= drain_end)) {
                return;
            }
            batch.clear();
            uploads.clear();
            const clock_type::time_point now = clock_type::now();
            if (commit_wanted(now)) {
                if (now >= retry_at) {
                    const size_t n = std::min(queue.size(), batch_limit);
                    batch.assign(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
                }
                replays_take(replay_kind::upload, committed_total + batch.size(), &uploads);
            }
            lists_take(&ready);
        }
        lists_answer(ready, &tables); // those that need not wait for this commit
        if (!batch.empty() || !uploads.empty()) {
            commit_round(batch, &uploads);
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            lists_take(&ready);
            replays_take(replay_kind::download, committed_total, &downloads);
        }
        lists_answer(ready, &tables);
        for (const replay_job& job : downloads) {
            download_answer(&job);
        }
    }
}

// Under the lock: whether what is queued is to be committed now: storage is failing (its back-off
// decides), stopping, a batch is full, the oldest run or ready upload has waited commit_delay, or a
// list or a download waits for a queued run.
static bool commit_wanted(clock_type::time_point now) {
    if (failing || stopping || queue.size() >= batch_limit ||
        (!queue.empty() && now >= queued_at.front() + commit_delay)) {
        return true;
    }
    const bool list_waits = std::any_of(lists.begin(), lists.end(), [now](const list_request& request) {
        return !list_ready(request, now);
    });
    return list_waits || std::any_of(replay_jobs.begin(), replay_jobs.end(), [now](const replay_job& job) {
               return job.kind == replay_kind::download ? job.after > committed_total : upload_due(job, now);
           });
}

// Under the lock: an upload that may be tried and has waited commit_delay for a commit to ride with.
static bool upload_due(const replay_job& job, clock_type::time_point now) {
    return job.kind == replay_kind::upload && replay_ready(job, now, committed_total) && now >= job.since + commit_delay;
}

// Whether no run of the course waits for storage (read without the lock: once a course's count is
// back to 0, its runs' commit has returned). A course beyond the table never is: no count covers it.
static bool course_idle(uint32_t course) {
    return course < scores_course_limit && queued_of_course[course].load(std::memory_order_acquire) == 0;
}

// Answers the lists handed to it, each course read once per round; a list it cannot read goes to the
// storage thread, which reads it itself (and logs what fails there).
static void reading_run() {
    std::vector<std::pair<uint32_t, void*>> taken;
    std::vector<course_table> tables;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(reading_lock);
            reading_wake.wait(guard, [] { return reading_stopping || !reading_lists.empty(); });
            if (reading_lists.empty()) {
                return;
            }
            taken.swap(reading_lists);
            reading_lists.clear();
        }
        tables.clear();
        for (const auto& [course, token] : taken) {
            std::string why;
            const course_table* table = table_of(course, &tables, engine->list_beside, &why);
            if (table->read) {
                lists_read.fetch_add(1, std::memory_order_relaxed);
                list_done(token, course, table->entries.data());
                continue;
            }
            {
                std::lock_guard<std::mutex> guard(lock);
                lists.push_back({course, 0, token, clock_type::now() + list_wait_limit, 0});
            }
            wake.notify_one();
        }
    }
}

// The course's table among those read this round, read with `read` when it is not there yet; why
// (out): what failed, when the read did.
static course_table* table_of(uint32_t course, std::vector<course_table>* tables,
                              scores_backend_status (*read)(uint32_t, score_entry*, std::string*), std::string* why) {
    auto table = std::find_if(tables->begin(), tables->end(), [course](const course_table& t) { return t.course == course; });
    if (table != tables->end()) {
        return &*table;
    }
    tables->push_back({course, false, {}});
    tables->back().read = read(course, tables->back().entries.data(), why) == scores_backend_status::ok;
    return &tables->back();
}

// Under the lock: moves the lists that may be answered now into ready (emptied first); the others
// keep their order, in one pass however many there are.
static void lists_take(std::vector<list_request>* ready) {
    ready->clear();
    const clock_type::time_point now = clock_type::now();
    auto kept = lists.begin();
    for (list_request& request : lists) {
        if (list_ready(request, now)) {
            ready->push_back(request);
            ready->back().behind = request.after > committed_total ? queued_runs_of(request.course) : 0;
        } else {
            *kept++ = request;
        }
    }
    lists.erase(kept, lists.end());
}

static void lists_answer(const std::vector<list_request>& ready, std::vector<course_table>* tables) {
    tables->clear();
    for (const list_request& request : ready) {
        answer(request, tables);
    }
}

// Under the lock: every run queued before the list is committed, or none of its course is queued,
// or storage cannot commit now, or its wait is over.
static bool list_ready(const list_request& request, clock_type::time_point now) {
    return failing || request.after <= committed_total || queued_runs_of(request.course) == 0 || now >= request.due;
}

// Under the lock; a course beyond the table counts as having runs queued while any is.
static uint32_t queued_runs_of(uint32_t course) {
    return course < scores_course_limit ? queued_of_course[course].load(std::memory_order_relaxed)
                                        : static_cast<uint32_t>(std::min<size_t>(queue.size(), UINT32_MAX));
}

// Under the lock: moves the jobs of one kind that are ready, counting `committed` runs as
// committed, from the queue into taken (emptied first).
static void replays_take(replay_kind kind, uint64_t committed, std::vector<replay_job>* taken) {
    taken->clear();
    const clock_type::time_point now = clock_type::now();
    for (auto job = replay_jobs.begin(); job != replay_jobs.end();) {
        if (job->kind == kind && (replay_ready(*job, now, committed) || (stopping && now >= drain_end))) {
            taken->push_back(std::move(*job));
            job = replay_jobs.erase(job);
        } else {
            ++job;
        }
    }
}

// Behind every run queued so far.
static void replay_queue(replay_job job) {
    std::lock_guard<std::mutex> guard(lock);
    job.after = queued_total;
    job.since = clock_type::now();
    replay_jobs.push_back(std::move(job));
    wake.notify_one();
}

// A job is tried once the runs queued before it are committed (or storage is failing, or its wait
// is over), and not before its retry time.
static bool replay_ready(const replay_job& job, clock_type::time_point now, uint64_t committed) {
    return now >= job.not_before && (job.after <= committed || failing || now >= job.give_up);
}

static void download_answer(const replay_job* job) {
    std::string why;
    scores_replay found{};
    const scores_backend_status status = engine->replay(job->course, std::max<uint32_t>(job->rank, 1), &found, &why);
    std::vector<uint8_t> reply;
    if (status == scores_backend_status::ok) {
        replays_served.fetch_add(1, std::memory_order_relaxed);
        reply = score_download_reply_encode(found.rank, &found.entry, found.recording.data(), found.recording.size());
    } else if (status == scores_backend_status::not_found) {
        const auto none = score_length_header_encode(score_type_download_reply, 0);
        reply.assign(none.begin(), none.end());
    } else {
        scores_log_event(scores_event::list_unanswered, "", why.c_str());
    }
    replay_done(job->token, std::move(reply));
}

// An upload's outcome: answered, or put back for a retry while its run may still come or storage
// may recover.
static void upload_settle(replay_job* job, scores_backend_status status, const std::string& why) {
    const clock_type::time_point now = clock_type::now();
    switch (status) {
    case scores_backend_status::ok:
        replays_stored.fetch_add(1, std::memory_order_relaxed);
        replay_bytes.fetch_add(job->recording.size(), std::memory_order_relaxed);
        scores_log_line("replay stored: course %u, %llu ms, %zu bytes, from %s", job->entry.course,
                        static_cast<unsigned long long>(job->entry.time_ms), job->recording.size(), job->peer.c_str());
        upload_answer(job, score_upload_stored, why);
        return;
    case scores_backend_status::duplicate:
        upload_answer(job, score_upload_has_replay, why);
        return;
    case scores_backend_status::outside:
        upload_answer(job, score_upload_not_kept, why);
        return;
    default:
        break;
    }
    if (now + upload_retry_pause < job->give_up && !(stopping && now >= drain_end)) {
        job->not_before = now + upload_retry_pause;
        job->since = job->not_before;
        std::lock_guard<std::mutex> guard(lock);
        replay_jobs.push_back(std::move(*job));
        return;
    }
    upload_answer(job, status == scores_backend_status::not_found ? score_upload_no_run : score_upload_unavailable, why);
}

static void upload_answer(replay_job* job, score_upload_result result, const std::string& why) {
    if (result != score_upload_stored) {
        scores_log_event(scores_event_of_upload(result), job->peer.c_str(), why.c_str());
    }
    scores_store_release(job->held);
    const auto bytes = score_upload_answer_encode(result);
    replay_done(job->token, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// One transaction: the batch's runs, then the uploads, each settled by its own result (or by the
// transaction's failure, which leaves them to be tried again). When storage is full the runs are
// tried once more alone at once: a database that is almost full may take the runs but not the
// recordings, and a replay must not hold runs back.
static void commit_round(const std::vector<score_entry>& batch, std::vector<replay_job>* uploads) {
    std::vector<scores_upload> replays;
    for (const replay_job& job : *uploads) {
        replays.push_back({job.entry, job.recording.data(), job.recording.size()});
    }
    std::vector<scores_backend_status> results(replays.size());
    std::string why;
    clock_type::time_point start = clock_type::now();
    scores_backend_status status =
        engine->commit(batch.data(), batch.size(), replays.data(), replays.size(), results.data(), &why);
    for (size_t i = 0; i < uploads->size(); i++) {
        upload_settle(&(*uploads)[i], status == scores_backend_status::ok ? results[i] : status, why);
    }
    if (status == scores_backend_status::full && !batch.empty() && !uploads->empty()) {
        start = clock_type::now();
        status = engine->commit(batch.data(), batch.size(), nullptr, 0, nullptr, &why);
    }
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    if (batch.empty()) {
        return; // the uploads alone: the runs' queue and its back-off are not concerned
    }
    if (status == scores_backend_status::ok) {
        size_t waiting = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            for (const score_entry& run : batch) {
                if (run.course < scores_course_limit) {
                    queued_of_course[run.course].fetch_sub(1, std::memory_order_release);
                }
            }
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(batch.size()));
            queued_at.erase(queued_at.begin(), queued_at.begin() + static_cast<std::ptrdiff_t>(batch.size()));
            committed_total += batch.size();
            waiting = queue.size();
            queue_depth.store(waiting, std::memory_order_relaxed);
        }
        commits.fetch_add(1, std::memory_order_relaxed);
        commit_micros.fetch_add(static_cast<uint64_t>(seconds * micros_per_second), std::memory_order_relaxed);
        for (size_t i = 0; i < scores_commit_buckets.size(); i++) {
            if (seconds <= scores_commit_buckets[i]) {
                commit_buckets[i].fetch_add(1, std::memory_order_relaxed);
            }
        }
        if (failing) {
            scores_log_line("storage recovered after %llu failed attempts: %zu runs stored, %zu still queued",
                            static_cast<unsigned long long>(failed_attempts), batch.size(), waiting);
        }
        failing = false;
        failed_attempts = 0;
        retry_wait = std::chrono::milliseconds(0);
        return;
    }
    failing = true;
    failed_attempts++;
    retry_wait = std::clamp(retry_wait * 2, first_retry, longest_retry);
    retry_at = clock_type::now() + retry_wait;
    scores_event event = scores_event::storage_failed;
    switch (status) {
    case scores_backend_status::busy:
        event = scores_event::storage_busy;
        break;
    case scores_backend_status::full:
        event = scores_event::storage_full;
        break;
    case scores_backend_status::unavailable:
        event = scores_event::storage_unavailable;
        break;
    default:
        break;
    }
    size_t waiting = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        waiting = queue.size();
    }
    const std::string detail = why + "; " + std::to_string(waiting) + " runs queued, retrying";
    scores_log_event(event, "", detail.c_str());
}

// Every list of a course answered in one lists_answer is answered from one read of its table:
// nothing this server stores is committed between them, and under load many lists ask one course.
static void answer(const list_request& request, std::vector<course_table>* tables) {
    const size_t known = tables->size();
    std::string why;
    const course_table* table = table_of(request.course, tables, engine->list, &why);
    if (!table->read) {
        if (tables->size() > known) { // logged once for the round's lists of the course
            scores_log_event(scores_event::list_unanswered, "", why.c_str());
        }
        list_done(request.token, request.course, nullptr);
        return;
    }
    lists_read.fetch_add(1, std::memory_order_relaxed);
    if (request.behind > 0) {
        const std::string detail = std::to_string(request.behind) + " runs of its course not yet stored";
        scores_log_event(scores_event::list_before_commit, "", detail.c_str());
    }
    list_done(request.token, request.course, table->entries.data());
}

// tests/unit/server_replay_test.cpp -- replays through the real vantor-scores: upload, download, the
// checks before one is stored, the upload's rate and budget, the admin commands and the metrics
#include <sqlite3.h>
#include <sys/socket.h>

#include <cmath>
#include <functional>
#include <limits>
#include <regex>

#include "server/scores_events.h"
#include "tests/support/replay_runs.h"
#include "tests/unit/server_fixture.h"

namespace {

constexpr uint32_t replay_frames = 600;         // a ten-second run
constexpr uint32_t slow_chunk = 4096;           // bytes a slow but steady uploader sends at a time
constexpr int slow_chunk_pause_ms = 100;        // between them: 40 KiB/s, above the minimum rate
constexpr int trickle_limit_ms = 8000;          // one byte a second is closed within this
constexpr int answer_limit_ms = 15000;          // an upload is answered within this
constexpr double retried_seconds = 3.0;         // an upload waiting for its run is answered after this

std::string as_bytes(const std::array<uint8_t, score_length_header_size>& header) {
    return std::string(header.begin(), header.end());
}

// The replays stored for a course, read from the database file itself.
int64_t replays_stored(const std::string& db, uint32_t course) {
    sqlite3* database = nullptr;
    sqlite3_stmt* statement = nullptr;
    int64_t count = -1;
    if (sqlite3_open_v2(db.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(database, "SELECT count(*) FROM replays WHERE course = ?1", -1, &statement, nullptr) ==
            SQLITE_OK) {
        sqlite3_bind_int64(statement, 1, course);
        if (sqlite3_step(statement) == SQLITE_ROW) count = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close(database);
    return count;
}

// The answer's result byte after sending `message`, then (when half_close) ending the sending side.
int upload_raw(uint16_t port, const std::string& message, bool half_close) {
    const int fd = test_connect(port);
    test_send(fd, message);
    if (half_close) shutdown(fd, SHUT_WR);
    bool closed = false;
    const std::string answer = test_receive(fd, answer_limit_ms, &closed);
    close(fd);
    return answer.size() == score_upload_answer_size ? static_cast<uint8_t>(answer[score_upload_result_offset]) : -1;
}

class server_replay : public server_binary {
protected:
    void SetUp() override {
        server_binary::SetUp();
        run = test_replay_walk(0, replay_frames);
        ASSERT_EQ(replay_frames, run.frames.size()) << "the course cannot be walked in " << replay_frames << " frames";
    }
    // Submits the run under `name` and uploads its recording (or `recording` when given).
    int submit_and_upload(const run_recording* r, const std::string& name) {
        const score_entry entry = test_replay_entry(r, name);
        submit(entry.course, entry.time_ms, name);
        return test_replay_upload(server.port, &entry, test_replay_bytes(r));
    }
    run_recording run;
};

TEST_F(server_replay, a_replay_round_trips_byte_for_byte_and_serves_as_a_best_file) {
    start_with_metrics();
    const std::string bytes = test_replay_bytes(&run);
    ASSERT_EQ(score_upload_stored, submit_and_upload(&run, "ghost"));
    const score_entry entry = test_replay_entry(&run, "ghost");

    test_download record = test_replay_download(server.port, 0, 1);
    ASSERT_TRUE(record.answered);
    ASSERT_FALSE(record.none);
    EXPECT_EQ(1u, record.rank);
    EXPECT_EQ(0, std::memcmp(&entry, &record.entry, sizeof entry));
    EXPECT_TRUE(record.recording == bytes) << "the replay came back changed";

    // A faster run without a replay: asked for the record, the best run that has one comes, with its rank.
    submit(0, entry.time_ms - 1000, "fast");
    ASSERT_EQ(2u, list_until(0, 2).size());
    record = test_replay_download(server.port, 0, 1);
    ASSERT_TRUE(record.answered && !record.none);
    EXPECT_EQ(2u, record.rank);
    EXPECT_STREQ("ghost", record.entry.name);
    const std::vector<std::pair<uint32_t, uint32_t>> none_asked = {{0, 3}, {1, 1}, {UINT32_MAX, 1}};
    for (const auto& [course, rank] : none_asked) {
        const test_download none = test_replay_download(server.port, course, rank);
        EXPECT_TRUE(none.answered && none.none) << "course " << course << " rank " << rank;
    }
    EXPECT_EQ(1.0, metric("vantor_scores_replays_stored_total"));
    EXPECT_EQ(static_cast<double>(bytes.size()), metric("vantor_scores_replay_bytes_stored_total"));
    EXPECT_EQ(2.0, metric("vantor_scores_replays_served_total"));
    EXPECT_EQ(0.0, metric("vantor_scores_upload_bytes_held"));
    EXPECT_EQ(1u, log_lines_with("replay stored: course 0"));

    // The admin list shows which run has one; the replay command writes it as a best file.
    const auto admin = [&](std::vector<std::string> args) {
        args.insert(args.begin(), test_binary_dir() + "/vantor-scores");
        return test_run_process(args, tree.work, 20);
    };
    const test_process_result listed = admin({"list", "--db", db, "--course", "0"});
    ASSERT_EQ(0, listed.exit_status) << listed.err;
    const std::regex ghost_row("\n([0-9]+) +2 +[0-9]+ +ghost +[^ ]+ +yes\n");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(listed.out, found, ghost_row)) << listed.out;
    EXPECT_TRUE(std::regex_search(listed.out, std::regex("\n[0-9]+ +1 +[0-9]+ +fast +[^ ]+ +no\n"))) << listed.out;
    const test_process_result written = admin({"replay", "--db", db, "--id", found[1].str()});
    ASSERT_EQ(0, written.exit_status) << written.err;
    EXPECT_TRUE(written.out == bytes);
    run_recording loaded{};
    EXPECT_EQ(nullptr, run_recording_decode(reinterpret_cast<const uint8_t*>(written.out.data()), written.out.size(), &loaded));
    const test_process_result missing = admin({"replay", "--db", db, "--id", "999999"});
    EXPECT_EQ(1, missing.exit_status);
    EXPECT_NE(std::string::npos, missing.err.find("has a replay")) << missing.err;
}

struct bad_upload {
    const char* name;
    score_upload_result expected;
    // Changes the run, its entry, or both; whether the entry is submitted first.
    std::function<void(run_recording* run, score_entry* entry, bool* submitted)> edit;
    // The message to send, from the entry and the recording's bytes; the whole upload when null.
    std::function<std::string(const score_entry* entry, const std::string& recording)> message;
    bool half_close; // the client ends its side after the message
};

TEST_F(server_replay, each_bad_upload_is_refused_with_its_reason_and_nothing_is_stored) {
    start_with_metrics();
    const auto same = [](run_recording*, score_entry*, bool*) {};
    const size_t largest_body = score_upload_max_body;
    const std::vector<bad_upload> cases = {
        {"a length beyond the bound, refused before the body", score_upload_too_large, same,
         [&](const score_entry*, const std::string&) {
             return as_bytes(score_length_header_encode(score_type_upload, static_cast<uint32_t>(largest_body + 1)));
         }, false},
        {"cut short", score_upload_cut_short, same,
         [](const score_entry* e, const std::string& r) {
             const std::string whole = test_replay_upload_bytes(e, r);
             return whole.substr(0, whole.size() / 2);
         }, true},
        {"a broken checksum", score_upload_malformed, same,
         [](const score_entry* e, const std::string& r) {
             std::string broken = r;
             broken[broken.size() / 2] ^= 0x01;
             return test_replay_upload_bytes(e, broken);
         }, false},
        {"another time than its entry", score_upload_mismatch, [](run_recording*, score_entry* e, bool*) { e->time_ms += 1; },
         nullptr, false},
        {"a wrong frame count", score_upload_frame_count, [](run_recording* r, score_entry*, bool*) { r->frames.pop_back(); },
         nullptr, false},
        {"a wrong start", score_upload_wrong_start,
         [](run_recording* r, score_entry*, bool*) { r->frames[0].position.x += 0.1f; }, nullptr, false},
        {"a missed checkpoint", score_upload_checkpoint_missed,
         [](run_recording* r, score_entry*, bool*) { r->checkpoint_micros[1] -= 20 * level_tick_micros; }, nullptr, false},
        {"checkpoints out of order", score_upload_checkpoint_order,
         [](run_recording* r, score_entry*, bool*) { std::swap(r->checkpoint_micros[1], r->checkpoint_micros[2]); },
         nullptr, false},
        {"a jump across the course in one frame", score_upload_impossible_step,
         [](run_recording* r, score_entry*, bool*) { r->frames[300].position.x += 30.0f; }, nullptr, false},
        {"a NaN", score_upload_not_finite,
         [](run_recording* r, score_entry*, bool*) { r->frames[100].position.y = std::numeric_limits<float>::quiet_NaN(); },
         nullptr, false},
        {"no matching run", score_upload_no_run, [](run_recording*, score_entry*, bool* s) { *s = false; }, nullptr, false},
    };
    int number = 0;
    for (const bad_upload& c : cases) {
        SCOPED_TRACE(c.name);
        run_recording bad = run;
        score_entry entry = test_replay_entry(&bad, test_numbered("bad", ++number));
        bool submitted = true;
        c.edit(&bad, &entry, &submitted);
        if (submitted) submit(entry.course, entry.time_ms, entry.name);
        const std::string recording = test_replay_bytes(&bad);
        const std::string message = c.message ? c.message(&entry, recording) : test_replay_upload_bytes(&entry, recording);
        EXPECT_EQ(c.expected, upload_raw(server.port, message, c.half_close));
        const std::string reason = scores_event_table[static_cast<size_t>(scores_event_of_upload(c.expected))].name;
        EXPECT_EQ(1.0, metric("vantor_scores_replays_refused_total{reason=\"" + reason + "\"}"));
        EXPECT_EQ(1u, log_lines_with(" " + reason + " ")) << test_read_file(log_path);
    }
    EXPECT_EQ(0, replays_stored(db, 0));
    // An upload for a run that has one already: the first is stored, the second refused.
    ASSERT_EQ(score_upload_stored, submit_and_upload(&run, "twice"));
    const score_entry twice = test_replay_entry(&run, "twice");
    EXPECT_EQ(score_upload_has_replay, test_replay_upload(server.port, &twice, test_replay_bytes(&run)));
    EXPECT_EQ(1, replays_stored(db, 0));
    EXPECT_EQ(1.0, metric("vantor_scores_replays_stored_total"));
    EXPECT_EQ(0.0, metric("vantor_scores_upload_bytes_held"));
}

TEST_F(server_replay, a_slow_but_steady_upload_of_the_largest_replay_completes) {
    start();
    const run_recording largest = test_replay_walk(0, run_recording_max_frames);
    ASSERT_EQ(run_recording_max_frames, largest.frames.size());
    const score_entry entry = test_replay_entry(&largest, "patient");
    submit(entry.course, entry.time_ms, "patient");
    const std::string message = test_replay_upload_bytes(&entry, test_replay_bytes(&largest));
    const int fd = test_connect(server.port);
    for (size_t sent = 0; sent < message.size(); sent += slow_chunk) {
        ASSERT_TRUE(test_send(fd, message.substr(sent, slow_chunk))) << "closed after " << sent << " bytes";
        std::this_thread::sleep_for(std::chrono::milliseconds(slow_chunk_pause_ms));
    }
    bool closed = false;
    const std::string answer = test_receive(fd, answer_limit_ms, &closed);
    close(fd);
    ASSERT_EQ(score_upload_answer_size, answer.size());
    EXPECT_EQ(score_upload_stored, answer[score_upload_result_offset]);
    const test_download back = test_replay_download(server.port, 0, 1);
    EXPECT_TRUE(back.recording == test_replay_bytes(&largest));
}

TEST_F(server_replay, one_byte_a_second_is_closed_and_a_full_budget_refuses_new_uploads) {
    start({"--upload-budget", "1", "--log-summary", "1"});
    const run_recording largest = test_replay_walk(0, run_recording_max_frames);
    const score_entry entry = test_replay_entry(&largest, "trickle");
    const std::string message = test_replay_upload_bytes(&entry, test_replay_bytes(&largest));
    const int trickle = test_connect(server.port);
    ASSERT_TRUE(test_send(trickle, message.substr(0, score_length_header_size)));
    // While the trickle holds most of the one megabyte, another large upload does not fit.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(score_upload_busy, upload_raw(server.port, message.substr(0, score_length_header_size), false));
    const double begun = test_seconds_now();
    bool closed = false;
    for (size_t i = score_length_header_size; !closed && test_seconds_now() - begun < trickle_limit_ms / 1000.0; i++) {
        test_send(trickle, message.substr(i, 1));
        test_receive_some(trickle, 1000, &closed);
    }
    close(trickle);
    EXPECT_TRUE(closed) << "one byte a second kept its upload open";
    EXPECT_EQ(1u, log_lines_with("upload_too_slow"));
    // Its bytes are given back: the next upload is read (and refused only for having no run).
    EXPECT_EQ(score_upload_no_run, upload_raw(server.port, message, false));
}

TEST_F(server_replay, replays_are_kept_for_the_best_runs_of_a_course_only) {
    start({"--replays-per-course", "2"});
    std::vector<run_recording> runs;
    for (uint32_t i = 0; i < 4; i++) runs.push_back(test_replay_walk(0, replay_frames + 60 * i));
    ASSERT_EQ(score_upload_stored, submit_and_upload(&runs[1], "second"));
    ASSERT_EQ(score_upload_stored, submit_and_upload(&runs[2], "third"));
    EXPECT_EQ(score_upload_not_kept, submit_and_upload(&runs[3], "fourth"));
    // A better run pushes the third out of the best two: its replay goes, the run stays.
    ASSERT_EQ(score_upload_stored, submit_and_upload(&runs[0], "first"));
    EXPECT_EQ(4u, list_until(0, 4).size());
    EXPECT_EQ(2, replays_stored(db, 0));
    const test_download second = test_replay_download(server.port, 0, 2);
    EXPECT_STREQ("second", second.entry.name);
    EXPECT_TRUE(test_replay_download(server.port, 0, 3).none);

    // A run not stored that could not rank among the best two whenever it came (as one trimmed at
    // once): its upload is refused at once, not after the retries meant for a run still to come.
    const score_entry unseen = test_replay_entry(&runs[3], "unseen");
    const double asked = test_seconds_now();
    EXPECT_EQ(score_upload_not_kept, test_replay_upload(server.port, &unseen, test_replay_bytes(&runs[3])));
    EXPECT_LT(test_seconds_now() - asked, retried_seconds);
    EXPECT_EQ(2, replays_stored(db, 0));
    EXPECT_EQ(4u, list_until(0, 4).size());
}

} // namespace

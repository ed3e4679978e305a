// tests/unit/game_course_record_test.cpp -- the course record fetched in the background and checked
// like a best file, its ghost, and a finished run's recording uploaded after the submit and the list
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "game/best_run.h"
#include "game/camera.h"
#include "game/course_record.h"
#include "game/input.h"
#include "game/levels.h"
#include "game/loop.h"
#include "game/transitions.h"
#include "net/network.h"
#include "tests/support/net_test_socket.h"
#include "tests/support/replay_listener.h"
#include "tests/support/replay_runs.h"
#include "tests/support/test_support.h"

namespace {

// These tests run the game's fetch and upload code against a listener on a local port, by pointing
// high_score_server_port at it before the tutorial is loaded. Loading starts the download, and
// polling course_record_frame_update takes its result over, after which the globals, the ghost and
// the captured output are checked. The upload tests also drive whole runs frame by frame and
// compare the messages the listener received. Levels, best run, course record and port are
// globals, so the fixture sets them up and clears or restores them around each test.
constexpr uint64_t tick = 16666;          // game time of a frame, microseconds
constexpr int settle_limit_ms = 10000;    // a fetch or upload ends well within this on loopback
// 240 * 16666 = 3,999,840 microseconds, which is 3999 ms once cut to whole milliseconds.
constexpr uint32_t record_frames = 240;   // the record's run: 4 s of game time

std::string as_string(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The entry is zeroed first and strncpy pads with zeros, so two entries with the same values have
// the same bytes and their encodings can be compared whole.
score_entry named_entry(uint32_t course, uint64_t time_ms, const char* name) {
    score_entry e{};
    e.course = course;
    e.time_ms = time_ms;
    std::strncpy(e.name, name, score_name_size);
    return e;
}

// A finished run of the tutorial over `frames` frames, its checkpoints evenly spread.
best_run sample_run(uint32_t frames, uint32_t checkpoints) {
    return test_straight_run(frames, checkpoints, {{0.0f, 2.0f, -12.0f}, 0.0f}, {0.25f, 0.0f, 0.1f}, 0.002f);
}

// The members are public because the case tables below build their replies in lambdas outside the
// class, from the record and holder of the running test.
class course_record_test : public ::testing::Test {
public:
    void SetUp() override {
        tree = test_tree_create(false);
        // The tree is entered before the levels are created, and the best file of a finished run
        // is later read from its res directory.
        test_tree_enter(&tree);
        levels_create();
        current_level = &levels[level_index_menu];
        level_next = current_level;
        level_in_transition = 0;
        player_awaiting_anykey = 0;
        best_run_clear();
        course_record_clear();
        port_before = high_score_server_port;
        // Read only after levels_create has filled the level. The sample run needs the course's
        // own count, or its recording would be refused for a different number of checkpoints.
        checkpoints = levels[level_index_tutorial].checkpoint_count;
        record = sample_run(record_frames, checkpoints);
        recording = run_recording_encode(&record);
        // Whole milliseconds, rounded down. An entry whose time differs from its recording's by
        // even 1 ms is refused.
        holder = named_entry(0, record.finish_micros / 1000, "fastest");
    }
    void TearDown() override {
        course_record_clear();
        best_run_clear();
        high_score_server_port = port_before;
        level_in_transition = 0;
        for (level& l : levels) {
            // The arrays are released here and the pointers nulled, so no level is left pointing
            // at freed memory.
            std::free(l.checkpoints);
            l.checkpoints = nullptr;
        }
        test_tree_leave();
        test_tree_destroy(&tree);
    }

    // The tutorial is loaded (its record asked for), the fade runs out, and frames are polled until
    // the fetch has been taken over. Returns what was printed meanwhile.
    static std::string start_tutorial_and_settle() {
        testing::internal::CaptureStdout();
        level_load(level_index_tutorial);
        level_time = 0;
        // Does by hand what the end of the fade would do. The ghost needs the tutorial to be
        // current and no transition running.
        current_level = level_next;
        level_in_transition = 0;
        settle();
        return testing::internal::GetCapturedStdout();
    }
    // Polling is part of the work, not just waiting: a finished fetch is taken over inside
    // course_record_frame_update. A failed assertion leaves only this function, so a caller that
    // captures output still gets to end its capture.
    static void settle() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(settle_limit_ms);
        while (course_record_busy() && std::chrono::steady_clock::now() < until) {
            course_record_frame_update();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_FALSE(course_record_busy());
    }
    // Rank and entry are free to vary, so a case can pair a sound recording with an entry that
    // does not belong to it.
    std::string reply(uint32_t rank, const score_entry& entry, const std::vector<uint8_t>& bytes) const {
        return as_string(score_download_reply_encode(rank, &entry, bytes.data(), bytes.size()));
    }

    test_tree tree;
    uint16_t port_before = 0;
    uint32_t checkpoints = 0;
    best_run record;
    std::vector<uint8_t> recording;
    score_entry holder;
};

// ---- the answer to the download, checked ----------------------------------------------------------

struct answer_case {
    const char* name;
    // Called once per case with the running fixture, so each row starts from an unspoiled reply.
    std::function<std::string(const course_record_test&)> reply; // the download reply's bytes
    // SIZE_MAX means the whole reply is sent.
    size_t cut;              // bytes of it sent before the close
    const char* reason;      // in the one line printed; null: nothing printed
};

TEST_F(course_record_test, only_a_sound_answer_for_the_course_becomes_the_record) {
    // Builds a sound rank 1 reply and applies one edit, so the printed reason can be laid to that
    // edit alone. The edit is captured by value because the returned function outlives this call.
    auto edited = [](std::function<void(std::string*)> edit) {
        return [edit](const course_record_test& t) {
            std::string bytes = t.reply(1, t.holder, t.recording);
            edit(&bytes);
            return bytes;
        };
    };
    constexpr size_t body = score_length_header_size; // where the body starts
    // The body is the rank block, then the entry, then the recording. Edits aimed at the frames
    // count from here.
    constexpr size_t recording_at = body + score_download_rank_size + score_entry_size;
    const std::vector<answer_case> cases = {
        {"the record", [](const course_record_test& t) { return t.reply(1, t.holder, t.recording); }, SIZE_MAX, nullptr},
        {"no run with a replay", [](const course_record_test&) {
             // A header with only its type set and a body length of zero: a proper answer without
             // a run, so it is passed over quietly.
             std::string none(score_length_header_size, '\0');
             none[0] = static_cast<char>(score_type_download_reply);
             return none;
         }, SIZE_MAX, nullptr},
        {"closed without a byte", [](const course_record_test&) { return std::string(); }, SIZE_MAX, nullptr},
        {"another message type", edited([](std::string* b) { (*b)[0] = static_cast<char>(score_type_reply); }),
         SIZE_MAX, "not a download reply"},
        {"header bytes set", edited([](std::string* b) { (*b)[2] = 1; }), SIZE_MAX, "not a download reply"},
        {"a length beyond any replay", edited([](std::string* b) {
             // One byte more than the largest body allowed, written low byte first into header
             // bytes 4 to 7. No such body follows, so the length has to be refused from the
             // header.
             const uint32_t huge = static_cast<uint32_t>(score_download_max_body + 1);
             for (size_t i = 0; i < 4; i++) (*b)[4 + i] = static_cast<char>(huge >> (8 * i));
         }), SIZE_MAX, "a reply too large"},
        {"cut short in the frames", [](const course_record_test& t) { return t.reply(1, t.holder, t.recording); },
         recording_at + 100, "a reply cut short"},
        {"too short for an entry", edited([](std::string* b) {
             // The length field is lowered to 20 along with the body. Left as it was, the reply
             // would count as cut short and the check for a missing entry would not be reached.
             b->resize(body + 20);
             (*b)[4] = 20;
             (*b)[5] = (*b)[6] = (*b)[7] = 0;
         }), SIZE_MAX, "too short"},
        {"rank 0", [](const course_record_test& t) { return t.reply(0, t.holder, t.recording); }, SIZE_MAX,
         "a rank above the first"},
        {"reserved bytes after the rank", edited([](std::string* b) { (*b)[body + 5] = 1; }), SIZE_MAX,
         "reserved bytes set"},
        {"the entry of another course", [](const course_record_test& t) {
             return t.reply(1, named_entry(2, t.holder.time_ms, "fastest"), t.recording);
         }, SIZE_MAX, "the run of another course"},
        {"an empty entry", [](const course_record_test& t) {
             return t.reply(1, named_entry(0, t.holder.time_ms, ""), t.recording);
         }, SIZE_MAX, "an empty entry"},
        {"an entry time that is not the run's", [](const course_record_test& t) {
             return t.reply(1, named_entry(0, t.holder.time_ms + 1, "fastest"), t.recording);
         }, SIZE_MAX, "a run whose time is not its entry's"},
        {"a recording of another course", [](const course_record_test& t) {
             // The entry still names course 0, so it passes and the mismatch has to be found in
             // the recording itself.
             best_run other = t.record;
             other.course = 1;
             return t.reply(1, t.holder, run_recording_encode(&other));
         }, SIZE_MAX, "the best of another course"},
        {"a recording with other checkpoints", [](const course_record_test& t) {
             const best_run two = sample_run(record_frames, 2);
             return t.reply(1, t.holder, run_recording_encode(&two));
         }, SIZE_MAX, "a different number of checkpoints"},
        {"a flipped bit in a frame", edited([](std::string* b) { (*b)[recording_at + 32 + 8 * 5 + 70] ^= 0x08; }),
         SIZE_MAX, "a checksum that does not match"},
        {"a position that is not a number", [](const course_record_test& t) {
             // Spoiled before encoding, so the checksum covers the bad value and cannot catch it.
             // The check on the frames must.
             best_run bad = t.record;
             bad.frames[17].position.y = std::nanf("");
             return t.reply(1, t.holder, run_recording_encode(&bad));
         }, SIZE_MAX, "times and frames that do not fit together"},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the record of the case before, which would otherwise pass for one accepted now.
        course_record_clear();
        replay_listener server;
        server.download_reply = c.reply(*this);
        server.download_cut = c.cut;
        replay_listener_start(&server);
        // The port is known only once the listener has started, and must be set before the level
        // load asks for the record.
        high_score_server_port = server.port;
        const std::string out = start_tutorial_and_settle();
        replay_listener_stop(&server);

        // The request: type 7, the course, rank 1.
        const std::vector<std::string> got = replay_listener_received(&server);
        // One request per load: an answer that is refused is not asked for again. The assertion
        // also guards got[0].
        ASSERT_EQ(got.size(), 1u);
        const auto request = score_download_encode(0, 1);
        EXPECT_EQ(got[0], std::string(request.begin(), request.end()));

        // Decided by name rather than by a null reason, since an answer without a run and a close
        // without a byte are silent too but leave no record.
        const bool sound = std::string(c.name) == "the record";
        EXPECT_EQ(course_record_valid, sound);
        best_run_pose pose;
        EXPECT_EQ(course_record_ghost(&pose), sound);
        if (c.reason == nullptr) {
            EXPECT_EQ(out, "");
        } else {
            // Compared whole, so a second line or other stray output fails the case as well.
            EXPECT_EQ(out, std::string("Ignoring the course record from the high-score server: ") + c.reason + ".\n");
        }
    }
}

// A dead server, or one that takes the connection and never answers, costs the ghost and nothing else.
TEST_F(course_record_test, no_server_or_a_silent_one_means_no_record_and_no_line) {
    // Nothing listens here, so the connection itself fails.
    high_score_server_port = test_unused_port();
    EXPECT_EQ(start_tutorial_and_settle(), "");
    EXPECT_FALSE(course_record_valid);

    // Nothing reads from or answers on this socket, so the fetch has to give up by itself before
    // settle's limit of 10 s.
    const test_listener silent = test_listen(4);
    high_score_server_port = silent.port;
    EXPECT_EQ(start_tutorial_and_settle(), "");
    EXPECT_FALSE(course_record_valid);
    close(silent.fd);
}

// ---- the ghost ---------------------------------------------------------------------------------------

TEST_F(course_record_test, the_ghost_runs_the_record_in_step_with_the_clock_unless_it_is_the_players_best) {
    replay_listener server;
    // The request asks from rank 1, but the answer may carry a lower placed run. Its rank is kept
    // as sent and shown as 3.
    server.download_reply = reply(3, holder, recording);
    replay_listener_start(&server);
    high_score_server_port = server.port;
    ASSERT_EQ(start_tutorial_and_settle(), "");
    replay_listener_stop(&server);
    ASSERT_TRUE(course_record_valid);
    EXPECT_EQ(course_record_shown.rank, 3u);
    EXPECT_STREQ(course_record_shown.entry.name, "fastest");

    best_run_pose pose;
    // Frame k belongs to time k * 16666, so k = 100 is 1,666,600 microseconds. The last value,
    // 290, lies past the end and must hold the pose of frame 240.
    for (uint32_t k : {0u, 1u, 100u, record_frames, record_frames + 50}) {
        SCOPED_TRACE(k);
        level_time = k * tick;
        ASSERT_TRUE(course_record_ghost(&pose));
        // frames has an entry for the start as well as one per tick, so index record_frames is the
        // last pose and not one past it.
        const best_run_pose& want = record.frames[std::min(k, record_frames)];
        EXPECT_EQ(pose.position.x, want.position.x);
        EXPECT_EQ(pose.position.z, want.position.z);
    }
    // Each condition is broken alone and then put back, so a hidden ghost has one possible cause.
    level_in_transition = 1;
    EXPECT_FALSE(course_record_ghost(&pose)) << "not during a fade";
    level_in_transition = 0;
    current_level = &levels[level_index_tutorial + 1];
    EXPECT_FALSE(course_record_ghost(&pose)) << "not in another course";
    current_level = &levels[level_index_tutorial];

    // The player's own best with the holder's name and time is the record: its ghost runs alone.
    const char* name_before = player_nickname;
    player_nickname = "fastest";
    // With the record itself as the best, the times are equal and only the nickname decides
    // whether the ghost is shown.
    best_run_best = record;
    best_run_best_valid = true;
    EXPECT_FALSE(course_record_ghost(&pose));
    player_nickname = "someone else";
    EXPECT_TRUE(course_record_ghost(&pose)) << "another player's run of the same time";
    player_nickname = name_before;
}

// ---- the upload ------------------------------------------------------------------------------------

struct upload_case {
    const char* name;
    std::string answer;  // the server's answer to the upload
    // Searched for within the output, not compared with all of it.
    const char* line;    // what the game prints about it, "" for nothing
};

// A finished ranked run: the submit and the list as ever, then (in the background) its entry and
// recording, the same bytes as the personal best file it became.
TEST_F(course_record_test, a_finished_run_uploads_its_recording_after_the_submit_and_the_list) {
    auto answer = [](uint8_t result) {
        const auto bytes = score_upload_answer_encode(static_cast<score_upload_result>(result));
        return std::string(bytes.begin(), bytes.end());
    };
    // The eight-byte string is given its length because it holds zero bytes, at the first of which
    // it would otherwise end. An empty answer means the server says nothing about the upload, and
    // the game prints nothing either.
    const std::vector<upload_case> cases = {
        {"stored", answer(score_upload_stored), ""},
        {"refused", answer(score_upload_has_replay),
         "The high-score server did not keep the run's recording (reason 13).\n"},
        {"not an answer", std::string("\x04\0\0\0\0\0\0\0", 8), "Could not upload the run's recording: not an upload answer.\n"},
        {"no answer", "", ""},
    };
    const char* name_before = player_nickname;
    player_nickname = "runner";
    for (const upload_case& c : cases) {
        SCOPED_TRACE(c.name);
        best_run_clear();
        course_record_clear();
        // Every row finishes in the same time. Without a leftover best in memory or on disk, the
        // file read at the end must come from this row's run.
        unlink((tree.res + "/best-0.dat").c_str());
        replay_listener server;
        // A zero-filled reply of full length is enough here, as the contents of the list are not
        // checked.
        server.list_reply = std::string(score_reply_size, '\0');
        server.upload_answer = c.answer;
        replay_listener_start(&server);
        high_score_server_port = server.port;

        // The course from its loaded level: every frame recorded, a checkpoint every 30 frames.
        testing::internal::CaptureStdout();
        level_load(level_index_tutorial);
        current_level = level_next;
        level_in_transition = 0;
        level_time = 0;
        level& course = levels[level_index_tutorial];
        // k == 0 lets the first frame run whatever the checkpoint counter says beforehand. The
        // usual way out is the break, once the finished run waits for a key.
        for (uint32_t k = 0; course.current_checkpoint < course.checkpoint_count || k == 0; k++) {
            // The clock does not move before frame 0, so frame k is played at k ticks.
            if (k > 0) level_tick();
            const bool arrive = k > 0 && k % 30 == 0;
            // The next checkpoint is reached at frames 30, 60 and so on. In between the camera is
            // parked far away, so no checkpoint is touched early.
            gcamera.position = arrive ? course.checkpoints[course.current_checkpoint] : vector3{1000.0f, 1000.0f, 1000.0f};
            // The frame is recorded before the checkpoint update, which may end the run on this
            // same frame. The other way round, the finish would be handled without its last frame.
            best_run_frame_update();
            course_record_frame_update();
            level_checkpoint_update();
            if (player_awaiting_anykey != 0) break;
        }
        // Busy covers the upload as well as the download, so the listener is stopped only after
        // both have ended.
        settle();
        const std::string out = testing::internal::GetCapturedStdout();
        replay_listener_stop(&server);
        // The finish leaves the game waiting for a key. Cleared here so the next row starts
        // playing.
        player_awaiting_anykey = 0;
        level_in_transition = 0;

        // The download asked for when the course was loaded may come at any point (its own thread);
        // the rest come in this order.
        std::vector<std::string> got;
        for (const std::string& m : replay_listener_received(&server)) {
            if (static_cast<uint8_t>(m[0]) != score_type_download) got.push_back(m);
        }
        ASSERT_EQ(got.size(), 3u) << "submit, list, upload";
        // An empty string in front makes the indexes match the order: 1 the submit, 2 the list
        // request, 3 the upload.
        got.insert(got.begin(), std::string());
        // The finish is at frame 30 * checkpoints. Five checkpoints, for example, would give 150 *
        // 16666 = 2,499,900 microseconds, sent as 2499 ms.
        const score_entry sent = named_entry(0, 30 * checkpoints * tick / 1000, "runner");
        const score_submit_bytes submit = score_submit_encode(&sent);
        EXPECT_EQ(got[1], std::string(submit.begin(), submit.end()));
        EXPECT_EQ(static_cast<uint8_t>(got[2][0]), score_type_request);
        const std::string best_file = test_read_file(tree.res + "/best-0.dat");
        ASSERT_FALSE(best_file.empty());
        // The expected message is built from the bytes on disk, so the uploaded recording must
        // match the saved best file exactly.
        const std::vector<uint8_t> upload =
            score_upload_encode(&sent, reinterpret_cast<const uint8_t*>(best_file.data()), best_file.size());
        EXPECT_EQ(got[3], as_string(upload));
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        // An empty line is found in any output, so the check above proves nothing for the quiet
        // rows. These must not mention a recording at all.
        if (std::string(c.line).empty()) {
            EXPECT_EQ(out.find("recording"), std::string::npos) << out;
        }
    }
    player_nickname = name_before;
}

// A practice run finishes with the list alone: no submit, and no recording goes anywhere.
TEST_F(course_record_test, a_practice_run_uploads_nothing) {
    replay_listener server;
    server.list_reply = std::string(score_reply_size, '\0');
    server.upload_answer = std::string(score_upload_answer_size, '\0');
    replay_listener_start(&server);
    high_score_server_port = server.port;
    level_load(level_index_tutorial);
    current_level = level_next;
    level_in_transition = 0;
    level_time = 0;
    level& course = levels[level_index_tutorial];
    // Runs until the finish asks for a key, with the same spacing as the ranked run: a checkpoint
    // every 30 frames.
    for (uint32_t k = 0; player_awaiting_anykey == 0; k++) {
        if (k > 0) level_tick();
        // Frame 10 comes before the first checkpoint at frame 30, so the run already counts as
        // practice well before it ends.
        if (k == 10) level_practice_run = true; // as the first Q makes it
        gcamera.position = k > 0 && k % 30 == 0 ? course.checkpoints[course.current_checkpoint]
                                                : vector3{1000.0f, 1000.0f, 1000.0f};
        best_run_frame_update();
        course_record_frame_update();
        level_checkpoint_update();
    }
    settle();
    replay_listener_stop(&server);
    player_awaiting_anykey = 0;
    // A global that outlives the test. Left set, it could turn a later test's run into practice.
    level_practice_run = false;
    std::vector<uint8_t> types;
    for (const std::string& m : replay_listener_received(&server)) {
        if (static_cast<uint8_t>(m[0]) != score_type_download) types.push_back(static_cast<uint8_t>(m[0]));
    }
    // The whole list is compared, so a submit, an upload or a second list request would each fail
    // it. Downloads were dropped above, since loading the course asks for its record in practice
    // too.
    EXPECT_EQ(types, std::vector<uint8_t>{score_type_request});
}

} // namespace

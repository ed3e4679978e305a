// tests/unit/game_transitions_test.cpp -- fades, checkpoints and run completion, frame by frame
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "game/camera.h"
#include "game/input.h"
#include "game/levels.h"
#include "game/loop.h"
#include "game/transitions.h"
#include "net/network.h"
#include "tests/support/test_support.h"

namespace {

// Bounds each wait on a socket, so a connection or message that does not come fails a check
// instead of hanging the run.
constexpr int listener_wait_ms = 5000;
const std::string unlock_message = "Every course is open: choose one from the course list.\n";

// A loopback socket bound to a port but not listening: connecting to it is refused at once.
int refusing_socket(uint16_t* port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The braces leave the port at 0, which asks the system to choose a free one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Aborts, since no test here could give a meaningful result without the socket.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::abort();
    }
    socklen_t length = sizeof address;
    // Reads back the port the system chose; before this call `address` still holds 0.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    // The caller owns the descriptor and must keep it open for as long as the refusal is needed.
    // Once it is closed, another program could take the port.
    return fd;
}

// Reads until `size` bytes arrived, the peer closed, or nothing came for listener_wait_ms.
std::string read_message(int fd, size_t size) {
    std::string bytes;
    pollfd wait = {fd, POLLIN, 0};
    // TCP may deliver a message in pieces, so reading goes on until enough has arrived. The time
    // limit starts afresh for each piece.
    while (bytes.size() < size && poll(&wait, 1, listener_wait_ms) == 1) {
        char block[512];
        const ssize_t n = read(fd, block, sizeof block);
        // Zero means the peer closed the connection and a negative value is an error. Either way
        // the bytes so far are returned, and the caller's comparison shows the shortfall.
        if (n <= 0) {
            break;
        }
        // Adds the whole block even when it runs past `size`, so extra bytes read with the message
        // make the comparison fail rather than being cut off unseen.
        bytes.append(block, static_cast<size_t>(n));
    }
    return bytes;
}

// A high-score server on loopback for one finished run: it takes the submit, then answers the
// list request with `table`, and keeps the two messages it received.
struct score_listener {
    int fd = -1;
    uint16_t port = 0;
    std::string submit;
    std::string request;
    // The thread writes submit and request, so they may be read only after it has been joined.
    std::thread thread;
};

void score_listener_start(score_listener* listener, const std::array<score_entry, score_table_size>& table) {
    // The same bound socket that refuses connections begins to accept them once listen is called
    // on it.
    listener->fd = refusing_socket(&listener->port);
    // Done before the thread starts: a client that connects early waits in the queue until accept
    // is reached.
    if (listen(listener->fd, 4) != 0) {
        std::abort();
    }
    // The table is copied into the thread, but the listener is held by pointer and must stay where
    // it is until score_listener_stop has joined the thread.
    listener->thread = std::thread([listener, table] {
        pollfd wait = {listener->fd, POLLIN, 0};
        // The submit and the list request each come on a connection of their own, in that order.
        // If either fails to come, poll times out and the thread ends, so the join cannot wait for
        // good.
        for (int exchange = 0; exchange < 2 && poll(&wait, 1, listener_wait_ms) == 1; exchange++) {
            const int peer = accept(listener->fd, nullptr, nullptr);
            if (exchange == 0) {
                listener->submit = read_message(peer, score_submit_size);
            } else {
                listener->request = read_message(peer, score_request_size);
                const score_reply_bytes reply = score_reply_encode(0, table.data());
                (void)!write(peer, reply.data(), reply.size());
            }
            // The client may read until the connection ends, so each one is closed before the next
            // is awaited.
            close(peer);
        }
    });
}

void score_listener_stop(score_listener* listener) {
    // The join comes first because the thread still uses the descriptor that is closed next.
    listener->thread.join();
    close(listener->fd);
}

class game_transitions : public ::testing::Test {
protected:
    // levels_create leaves the menu current, with a clock of zero. The fade and wait flags are
    // cleared by hand because a test that ends during a fade would otherwise pass it on.
    void SetUp() override {
        tree = test_tree_create(false);
        test_tree_enter(&tree);
        levels_create();
        level_in_transition = 0;
        player_reset = 0;
        player_awaiting_anykey = 0;
        gcamera = camera{};
        gcamera.position = {1000, 1000, 1000}; // far from every checkpoint
        // By default a finished run finds a port that refuses it at once, so tests that do not
        // care about scores neither wait nor need a server. A test that wants one puts its own
        // port here.
        refusing_fd = refusing_socket(&high_score_server_port);
    }
    void TearDown() override {
        close(refusing_fd);
        level_in_transition = 0;
        for (level& l : levels) {
            std::free(l.checkpoints);
            l.checkpoints = nullptr;
        }
        test_tree_leave();
        test_tree_destroy(&tree);
    }
    // One frame as the main loop runs it, less the player update and drawing.
    static float frame() {
        // The clock moves first, so the first frame after level_load already sees 16666
        // microseconds and gives 0.16, not 0. Returns the fade value for that frame.
        level_tick();
        const float noise = level_update();
        level_checkpoint_update();
        return noise;
    }
    // Sets both level pointers, so the tutorial is entered directly and no fade is pending.
    // Checkpoint progress is left as it is.
    static void enter_tutorial() {
        current_level = &levels[level_index_tutorial];
        level_next = current_level;
        level_time = 0;
    }
    static void stand_at(vector3 where) { gcamera.position = where; }
    test_tree tree;
    int refusing_fd = -1;
};

struct fade_frame {
    float value;
    uint32_t shown; // index of current_level after the frame
};

// The fade value follows the clock in whole milliseconds, over 100. Frame 3 is at 49998
// microseconds, so 49 ms and 0.49. Past 100 ms it falls: frame 7 is at 116 ms, giving 2 - 1.16 =
// 0.84, and is the first to show the new level. Frame 12 is at 199 ms and gives 0.01; frame 13, at
// 216 ms, is past the end and gives 0.
TEST_F(game_transitions, fade_rises_switches_half_way_falls_and_resets) {
    const std::vector<fade_frame> expected = {
        {0.16f, 0}, {0.33f, 0}, {0.49f, 0}, {0.66f, 0}, {0.83f, 0}, {0.99f, 0}, {0.84f, 2},
        {0.67f, 2}, {0.51f, 2}, {0.34f, 2}, {0.17f, 2}, {0.01f, 2}, {0.0f, 2},
    };
    level_load(level_index_tutorial);
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE("frame N+" + std::to_string(i + 1));
        EXPECT_NEAR(frame(), expected[i].value, 1e-5f);
        EXPECT_EQ(current_level->index, expected[i].shown);
        EXPECT_EQ(level_next->index, 2u);
        // The flag stays 1 through the twelfth frame and drops in the thirteenth, the same one
        // that returns 0.
        EXPECT_EQ(level_in_transition, i + 1 < expected.size() ? 1 : 0);
    }
    // The thirteenth frame ended the fade: clock back to zero, player at the course's start.
    EXPECT_EQ(level_time, 0u);
    EXPECT_EQ(gcamera.position.x, 0.0f);
    EXPECT_EQ(gcamera.position.y, 2.0f);
    EXPECT_EQ(gcamera.position.z, -12.0f);
    // The frame after the fade is an ordinary one: no fade value, and the level clock advances by
    // one step from zero.
    EXPECT_EQ(frame(), 0.0f);
    EXPECT_EQ(level_time, 16666u);
}

TEST_F(game_transitions, second_start_during_the_first_half_restarts_the_fade) {
    level_load(level_index_tutorial);
    EXPECT_NEAR(frame(), 0.16f, 1e-5f);
    EXPECT_NEAR(frame(), 0.33f, 1e-5f);
    EXPECT_NEAR(frame(), 0.49f, 1e-5f);
    // Sets the clock back to zero, so the value drops from 0.49 to 0.16 and the rise begins again.
    // The half-way point was not reached, so the menu is still current.
    level_load(level_index_tutorial); // a second press on the menu's first box
    const std::vector<float> rising = {0.16f, 0.33f, 0.49f, 0.66f, 0.83f, 0.99f};
    for (float value : rising) {
        EXPECT_NEAR(frame(), value, 1e-5f);
        EXPECT_EQ(current_level->index, 0u);
    }
    // The switch comes in the seventh frame after the second start, just as in a fade that was not
    // disturbed.
    EXPECT_NEAR(frame(), 0.84f, 1e-5f);
    EXPECT_EQ(current_level->index, 2u);
}

TEST_F(game_transitions, no_fade_gives_zero_every_frame) {
    for (uint32_t index : {level_index_menu, level_index_results, level_index_tutorial}) {
        SCOPED_TRACE("level " + std::to_string(index));
        current_level = &levels[index];
        level_next = current_level;
        level_time = 0;
        // The results screen waits for a key here; its return to the menu needs a window (tests/gl).
        player_awaiting_anykey = index == level_index_results ? 1 : 0;
        // 120 frames is far more than the thirteen a fade takes, so one started by mistake would
        // show.
        for (int i = 0; i < 120; i++) {
            EXPECT_EQ(frame(), 0.0f);
        }
        // Also shows that nothing set the clock back during the run.
        EXPECT_EQ(level_time, 120u * 16666u);
        EXPECT_EQ(current_level, &levels[index]);
    }
}

struct reach_case {
    const char* name;
    vector3 offset; // from the next checkpoint
    bool collected;
};

// The first checkpoint is at (0, 2.5, 22), so adding or taking 1.0 is exact in floats and the
// distance is exactly 1, not nearly so. The limit must hold on all three axes and in both
// directions, height included.
TEST_F(game_transitions, checkpoint_counts_only_when_strictly_closer_than_one) {
    const std::vector<reach_case> cases = {
        {"exactly 1.0 along x", {1.0f, 0, 0}, false},
        {"exactly 1.0 below", {0, -1.0f, 0}, false},
        {"exactly 1.0 behind", {0, 0, -1.0f}, false},
        {"0.999 along x", {0.999f, 0, 0}, true},
        {"0.999 above", {0, 0.999f, 0}, true},
        {"0.999 ahead", {0, 0, -0.999f}, true},
        {"on the point", {0, 0, 0}, true},
        {"1.01 along x", {1.01f, 0, 0}, false},
    };
    for (const reach_case& c : cases) {
        SCOPED_TRACE(c.name);
        enter_tutorial();
        // enter_tutorial keeps the progress, so a checkpoint collected by the case before has to
        // be undone here.
        levels[2].current_checkpoint = 0;
        stand_at(vadd3(levels[2].checkpoints[0], c.offset));
        frame();
        EXPECT_EQ(levels[2].current_checkpoint, c.collected ? 1u : 0u);
    }
}

TEST_F(game_transitions, at_most_one_checkpoint_is_collected_per_frame) {
    enter_tutorial();
    // Overwrites the array that levels_create allocated for this test; the next SetUp builds a new
    // one.
    levels[2].checkpoints[1] = levels[2].checkpoints[0]; // two checkpoints on one spot
    stand_at(levels[2].checkpoints[0]);
    frame();
    EXPECT_EQ(levels[2].current_checkpoint, 1u);
    frame();
    EXPECT_EQ(levels[2].current_checkpoint, 2u);
    // The third checkpoint is at (-29, 4, 34), far from this spot, so the count stays at 2 however
    // long the player stands here.
    frame();
    EXPECT_EQ(levels[2].current_checkpoint, 2u);
}

TEST_F(game_transitions, checkpoints_out_of_order_are_ignored) {
    enter_tutorial();
    for (uint32_t later = 1; later < 5; later++) {
        stand_at(levels[2].checkpoints[later]);
        // Several frames at each one, to show that waiting there does not help either.
        for (int i = 0; i < 3; i++) {
            frame();
        }
        EXPECT_EQ(levels[2].current_checkpoint, 0u) << "standing at checkpoint " << later;
    }
    stand_at(levels[2].checkpoints[0]);
    frame();
    EXPECT_EQ(levels[2].current_checkpoint, 1u);
}

// Plays the tutorial's checkpoints in order, the last one in frame `last_frame` of the run.
void run_tutorial(uint32_t last_frame) {
    // A reference, so current_checkpoint is read afresh each frame as the run moves on.
    const level& course = levels[level_index_tutorial];
    for (uint32_t f = 1; f <= last_frame; f++) {
        const uint32_t c = course.current_checkpoint;
        // One checkpoint every 10 frames, the last exactly in last_frame.
        const bool arrive = f == last_frame || (c + 1 < course.checkpoint_count && f % 10 == 0);
        gcamera.position = arrive ? course.checkpoints[c] : vector3{1000, 1000, 1000};
        // The same order as frame() in the fixture, with the position set beforehand as the player
        // update would do.
        level_tick();
        level_update();
        level_checkpoint_update();
    }
}

TEST_F(game_transitions, run_completion_records_the_time_and_fades_to_the_results_screen) {
    enter_tutorial();
    // Filled with rows that are plainly old, so the empty table checked below proves they were
    // cleared even though the fetch failed.
    last_scores.fill(score_entry{1, 0, 5, "stale"});
    constexpr uint32_t last_frame = 4321;

    testing::internal::CaptureStdout();
    run_tutorial(last_frame);
    const std::string out = testing::internal::GetCapturedStdout();

    // The frame that reached the last checkpoint counts.
    EXPECT_EQ(last_time.millis_total, uint64_t{last_frame} * 16666 / 1000);
    EXPECT_EQ(last_time.minutes, 1u);
    EXPECT_EQ(last_time.seconds, 12u);
    EXPECT_EQ(last_time.millis, 13u);
    // The course number used for the scores, which is the level index less 2, so the tutorial is
    // 0.
    EXPECT_EQ(last_level, 0);
    EXPECT_EQ(player_reset, 1);
    EXPECT_EQ(player_awaiting_anykey, 1);
    EXPECT_EQ(level_in_transition, 1);
    EXPECT_EQ(level_next, &levels[level_index_results]);
    // Completion only starts the fade. The course is still shown, with its progress and clock
    // already back at zero, so the time has to be recorded before the fade is started.
    EXPECT_EQ(current_level, &levels[level_index_tutorial]);
    EXPECT_EQ(levels[level_index_tutorial].current_checkpoint, 0u);
    EXPECT_EQ(level_time, 0u);
    EXPECT_NE(out.find(unlock_message), std::string::npos) << out;
    for (const score_entry& e : last_scores) {
        EXPECT_EQ(e.name[0], '\0'); // the fetch failed: the table stays empty
        EXPECT_EQ(e.time_ms, 0u);
    }

    // While the results screen waits, the fade runs on and lands there; nothing returns to the menu.
    for (int i = 0; i < 40; i++) {
        frame();
    }
    EXPECT_EQ(current_level, &levels[level_index_results]);
    EXPECT_EQ(level_in_transition, 0);
    EXPECT_EQ(player_awaiting_anykey, 1);
}

struct submit_case {
    const char* name;
    const char* nickname;
    // Padded with zero bytes to the full field, so what follows the name is checked as well.
    std::string expected_name; // all 32 bytes of the field
};

// A name fills at most 31 bytes of its 32-byte field, and the rest is zero. A line break in the
// nickname is sent as it stands.
TEST_F(game_transitions, finished_run_is_submitted_and_the_table_fetched) {
    const std::string long_name = "abcdefghijklmnopqrstuvwxyz0123456789ABCD"; // 40 bytes
    const std::vector<submit_case> cases = {
        {"short name with its line break", "runner\n", std::string("runner\n") + std::string(25, '\0')},
        {"name cut to 31 bytes", long_name.c_str(), long_name.substr(0, 31) + std::string(1, '\0')},
        {"default", "default", std::string("default") + std::string(25, '\0')},
    };
    std::array<score_entry, score_table_size> table{};
    table[0] = {0, 0, 61000, "first"};
    table[1] = {0, 0, 72000, "second"};
    const char* nickname_before = player_nickname;
    // This is the refusing port chosen in SetUp; it is restored after each case.
    const uint16_t port_before = high_score_server_port;
    for (const submit_case& c : cases) {
        SCOPED_TRACE(c.name);
        enter_tutorial();
        player_nickname = c.nickname;
        score_listener listener;
        score_listener_start(&listener, table);
        // Must be set before the run, since the scores are sent in the frame that reaches the last
        // checkpoint.
        high_score_server_port = listener.port;
        testing::internal::CaptureStdout();
        run_tutorial(100);
        const std::string out = testing::internal::GetCapturedStdout();
        // Joins the thread, after which both messages are complete and may be compared.
        score_listener_stop(&listener);
        high_score_server_port = port_before;

        score_entry sent{};
        sent.course = 0;
        // 100 frames are 1666600 microseconds, sent as 1666 ms.
        sent.time_ms = 100 * 16666 / 1000;
        // Copies the whole field, zero bytes included, where a string copy would stop at the first
        // one.
        std::memcpy(sent.name, c.expected_name.data(), score_name_size);
        const score_submit_bytes expected = score_submit_encode(&sent);
        EXPECT_EQ(listener.submit, std::string(expected.begin(), expected.end()));
        const score_request_bytes request = score_request_encode(0);
        EXPECT_EQ(listener.request, std::string(request.begin(), request.end()));
        EXPECT_EQ(last_scores[0].time_ms, 61000u);
        EXPECT_STREQ(last_scores[0].name, "first");
        EXPECT_STREQ(last_scores[1].name, "second");
        // The server's table had two rows filled, so the third must come back empty.
        EXPECT_EQ(last_scores[2].name[0], '\0');
        EXPECT_EQ(out.find("Failed"), std::string::npos) << out;
        // The run left a fade going and the wait for a key set. Both are cleared so the next case
        // starts like the first.
        level_in_transition = 0;
        player_awaiting_anykey = 0;
    }
    // The cases' nicknames include a pointer into a string local to this test, so the global must
    // not keep one of them after it ends.
    player_nickname = nickname_before;
}

} // namespace

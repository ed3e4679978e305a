// tests/support/replay_listener.h -- a scripted high-score server on loopback for the game's replay
// exchanges: it answers each message type with bytes the test chose and keeps what it was sent
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct replay_listener {
    int fd = -1;
    uint16_t port = 0;
    // The answers, by the type of the message they answer; empty: the connection is closed without
    // a byte. A download answer may be cut short (download_cut bytes of it are sent, then the close).
    std::string list_reply;
    std::string upload_answer;
    std::string download_reply;
    size_t download_cut = SIZE_MAX;
    std::mutex lock;                // guards received
    std::vector<std::string> received; // every whole message, in the order they came
    bool stopping = false;
    std::thread thread;
};

// Listens on 127.0.0.1 at a free port and serves connections one after another until stopped.
void replay_listener_start(replay_listener* listener);
void replay_listener_stop(replay_listener* listener);
// The messages received so far.
std::vector<std::string> replay_listener_received(replay_listener* listener);

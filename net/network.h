// net/network.h -- the game's high-score client and the player's name
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "net/score_protocol.h"

constexpr const char* username_file_path = "../res/username.txt";
constexpr int32_t network_timeout_ms = 2000; // connect, send and receive limit of one exchange

extern const char* high_score_server_address; // dotted-decimal IPv4, fixed at build time
extern uint16_t high_score_server_port;       // score_server_port; tests point it at their own listener
extern std::array<score_entry, score_table_size> last_scores; // fetched table of the last finished run
extern const char* player_nickname; // "default" until the name file is read

// Reads at most 31 bytes of the name file into a buffer that lives for the rest of the program.
void network_read_name(const char* path);
void network_send_score(score_entry entry);
// destination: score_table_size records, overwritten only when a whole reply arrived.
void network_get_scores(score_entry* destination, uint32_t course);

// The server an exchange on another thread talks to, taken on the main thread when the exchange is
// handed over (tests point the port elsewhere between exchanges).
struct network_peer {
    const char* address; // dotted-decimal IPv4
    uint16_t port;
};
network_peer network_peer_current();

// Blocking replay exchanges, made for a thread of their own: they print nothing and give back a
// reason (null when the exchange went through). Connect and every wait are limited like the score
// client's, the whole exchange to network_replay_limit_ms. answered (out): the server sent a byte.
constexpr int32_t network_replay_limit_ms = 30000; // a whole replay exchange, however it trickles
// body (out): the download reply's body, empty when the server has no run with a replay.
const char* network_download_replay(network_peer peer, uint32_t course, uint32_t rank, std::vector<uint8_t>* body,
                                    bool* answered);
// message: a whole upload (score_upload_encode); result (out): what the server answered.
const char* network_upload_replay(network_peer peer, const std::vector<uint8_t>& message, score_upload_result* result,
                                  bool* answered);

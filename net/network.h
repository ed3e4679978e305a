// net/network.h -- the game's high-score client and the player's name
#pragma once
#include <array>
#include <cstdint>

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

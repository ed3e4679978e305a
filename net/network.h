// net/network.h -- the game's high-score client and the player's name
#pragma once
#include <array>
#include <cstdint>

constexpr uint32_t score_table_size = 10;
constexpr uint32_t score_name_size = 32;
constexpr const char* username_file_path = "../res/username.txt";

// One high-score entry, the same bytes in memory and on the wire (little-endian).
struct score_entry {
    uint32_t course;              // level index - 2; 0 is the tutorial
    uint32_t reserved;            // zero
    uint64_t time_ms;             // run time in whole milliseconds
    char name[score_name_size];   // zero-terminated unless it fills the field; empty entry when name[0] is 0
};

extern const char* high_score_server_address;
extern std::array<score_entry, score_table_size> last_scores; // fetched table of the last finished run
extern const char* player_nickname; // "default" until the name file is read

void network_read_name(const char* path);
void network_send_score(score_entry entry);
void network_get_scores(score_entry* destination, uint32_t course);

// net/network.cpp -- placeholder until the high-score client lands
#include "net/network.h"
const char* high_score_server_address = VANTOR_SCORE_SERVER;
std::array<score_entry, score_table_size> last_scores;
const char* player_nickname = "default";
void network_read_name(const char*) {}
void network_send_score(score_entry) {}
void network_get_scores(score_entry*, uint32_t) {}

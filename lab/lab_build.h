// lab/lab_build.h -- a level's render and query programs built from the files on disk, together or
// not at all, with the compiler's errors told in the author's own file names and line numbers
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "game/levels.h"

// ---- types -------------------------------------------------------------------------------------

// Both programs of one successful build, the passes around the render program's, and the render
// shader's source (the agreement check builds its probe from it).
struct lab_programs {
    uint32_t render; // GL program drawing the scene, 0 when none
    uint32_t query;  // GL program answering ray queries, 0 when none
    std::string render_source;
    pass_programs passes;
};

// One file of an assembled shader: its name as the author knows it and the assembled line it starts on.
struct lab_part {
    std::string name;
    uint32_t first_line; // 1-based line of the assembled source holding the file's first byte
};

// ---- public functions --------------------------------------------------------------------------

// Reads the shared files and the scene at `scene_path` now and builds both programs, then the
// passes (which read the files again, as the game builds them). True with `out` holding them; false
// with `errors` holding one line per problem (an unreadable file, a compile or link error) and
// nothing built. `scene_name` is how the scene is called in messages.
bool lab_build(const char* scene_path, const char* scene_name, lab_programs* out,
               std::vector<std::string>* errors);
void lab_build_release(lab_programs* programs); // deletes every program; the record is zeroed

// A compiler log with its "0:LINE(COLUMN): " prefixes turned into "FILE:LINE:COLUMN: " of the part
// each line falls in; lines without such a prefix are kept as they are, empty ones dropped.
std::vector<std::string> lab_build_map_log(const std::string& log, const std::vector<lab_part>& parts);

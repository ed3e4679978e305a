// lab/lab_build.cpp -- a level's two programs built from the files on disk, with errors in the author's lines
#include "lab/lab_build.h"

#include <epoxy/gl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/graphics.h"
#include "render/shaders.h"
#include "util/tov_file.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr size_t read_chunk = 65536; // bytes read at a time

// ---- types -------------------------------------------------------------------------------------

// One assembled shader: its text and where each file begins in it.
struct assembled {
    std::string text;
    std::vector<lab_part> parts;
};

// ---- internal helpers (declared) ---------------------------------------------------------------

static bool assemble_parts(const shader_parts& files, const char* scene_path, const char* scene_name,
                           assembled* out, std::vector<std::string>* errors);
static bool read_whole(const char* path, const std::string& name, std::string* text,
                       std::vector<std::string>* errors);
static uint32_t compile(const assembled& source, std::vector<std::string>* errors);
static uint32_t link(uint32_t fragment, std::vector<std::string>* errors);
static bool mapped_prefix(const std::string& line, uint32_t* number, std::string* column, std::string* rest);
static void add_once(std::vector<std::string>* errors, const std::string& line);

// ---- public functions --------------------------------------------------------------------------

bool lab_build(const char* scene_path, const char* scene_name, lab_programs* out,
               std::vector<std::string>* errors) {
    errors->clear();
    assembled render, query;
    const bool read = assemble_parts(kernel_parts(scene_path), scene_path, scene_name, &render, errors) &
                      assemble_parts(query_kernel_parts(scene_path), scene_path, scene_name, &query, errors);
    if (!read) {
        // Each unreadable file is reported by both assemblies that hold it: once is enough.
        std::sort(errors->begin(), errors->end());
        errors->erase(std::unique(errors->begin(), errors->end()), errors->end());
        return false;
    }
    const uint32_t render_shader = compile(render, errors);
    const uint32_t query_shader = compile(query, errors);
    lab_programs built = {link(render_shader, errors), link(query_shader, errors), render.text, {}};
    glDeleteShader(render_shader);
    glDeleteShader(query_shader);
    if (!errors->empty()) {
        lab_build_release(&built);
        return false;
    }
    built.passes = graphics_pass_programs(built.render, scene_path);
    *out = built;
    return true;
}

void lab_build_release(lab_programs* programs) {
    glDeleteProgram(programs->render);
    glDeleteProgram(programs->query);
    graphics_pass_programs_delete(programs->passes);
    *programs = {0, 0, std::string(), {}};
}

std::vector<std::string> lab_build_map_log(const std::string& log, const std::vector<lab_part>& parts) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < log.size()) {
        const size_t end = std::min(log.find('\n', start), log.size());
        const std::string line = log.substr(start, end - start);
        start = end + 1;
        uint32_t number = 0;
        std::string column, rest;
        if (line.empty()) {
            continue;
        }
        if (!mapped_prefix(line, &number, &column, &rest) || parts.empty()) {
            lines.push_back(line);
            continue;
        }
        // The last part starting at or before the line holds it.
        const lab_part* part = &parts.front();
        for (const lab_part& p : parts) {
            if (p.first_line <= number) {
                part = &p;
            }
        }
        const uint32_t local = number >= part->first_line ? number - part->first_line + 1 : number;
        lines.push_back(part->name + ":" + std::to_string(local) + ":" + column + ": " + rest);
    }
    return lines;
}

// ---- internal helpers --------------------------------------------------------------------------

// The files joined back to back as the game joins them, nothing between them; false when one of
// them cannot be read (reported in `errors`).
static bool assemble_parts(const shader_parts& files, const char* scene_path, const char* scene_name,
                           assembled* out, std::vector<std::string>* errors) {
    bool complete = true;
    uint32_t line = 1;
    for (int32_t i = 0; i < files.count; i++) {
        const char* path = files.paths[i];
        const std::string name = std::strcmp(path, scene_path) == 0 ? scene_name : path;
        std::string text;
        complete = read_whole(path, name, &text, errors) && complete;
        out->parts.push_back({name, line});
        line += static_cast<uint32_t>(std::count(text.begin(), text.end(), '\n'));
        out->text += text;
    }
    return complete;
}

// Never waits: something other than a regular file under the name (a directory, a FIFO, a device)
// is reported, not opened for reading.
static bool read_whole(const char* path, const std::string& name, std::string* text,
                       std::vector<std::string>* errors) {
    bool not_regular = false;
    FILE* file = tov_file_open_regular(path, tov_file_access::read, &not_regular);
    if (file == nullptr) {
        struct stat info;
        const bool directory = not_regular && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
        const char* why = directory         ? "it is a directory, not a file"
                          : not_regular     ? "it is not a regular file (a FIFO or a device)"
                          : errno == ENOENT ? "the file is missing"
                                            : std::strerror(errno);
        errors->push_back("Cannot read " + name + ": " + why);
        return false;
    }
    char chunk[read_chunk];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text->append(chunk, got);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        errors->push_back("Cannot read " + name + ": " + std::strerror(EIO));
    }
    return !failed;
}

static uint32_t compile(const assembled& source, std::vector<std::string>* errors) {
    const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    const char* text = source.text.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        char* log = shader_info_log(shader, false);
        for (const std::string& line : lab_build_map_log(log, source.parts)) {
            add_once(errors, line);
        }
        std::free(log);
    }
    return shader;
}

// The vertex stage is the one every full-screen pass shares, compiled once by graphics_init.
static uint32_t link(uint32_t fragment, std::vector<std::string>* errors) {
    GLint compiled = GL_FALSE;
    glGetShaderiv(fragment, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, program_post_vp);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    glDetachShader(program, program_post_vp);
    glDetachShader(program, fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        char* log = shader_info_log(program, true);
        for (const std::string& line : lab_build_map_log(log, {})) {
            add_once(errors, "Link failed: " + line);
        }
        std::free(log);
    }
    return program;
}

// Mesa's "0:LINE(COLUMN): rest": the line, the column and the rest; false for any other line.
static bool mapped_prefix(const std::string& line, uint32_t* number, std::string* column, std::string* rest) {
    unsigned long parsed_line = 0;
    unsigned long parsed_column = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "0:%lu(%lu): %n", &parsed_line, &parsed_column, &used) != 2 || used == 0) {
        return false;
    }
    *number = static_cast<uint32_t>(parsed_line);
    *column = std::to_string(parsed_column);
    *rest = line.substr(static_cast<size_t>(used));
    return true;
}

// The scene's errors come from both shaders alike: each is listed once.
static void add_once(std::vector<std::string>* errors, const std::string& line) {
    if (std::find(errors->begin(), errors->end(), line) == errors->end()) {
        errors->push_back(line);
    }
}

// render/shaders.cpp -- GLSL files assembled into shaders, programs, uniform buffers, GL error reports
#include "render/shaders.h"

#include <epoxy/gl.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- constants ----------------------------------------------------------------------------------

constexpr int exit_missing_file = 1; // exit status when a GLSL file cannot be opened

// One file of an assembled source: where it lies and what to print when it cannot be opened.
struct source_file {
    const char* path;
    // The fixed files' messages hold no conversion, and printf then ignores the path it is given;
    // only formats with a %s show it.
    const char* missing_format; // printf format, takes the path
};

// The fixed paths are relative to the working directory, so the program has to run from a
// directory that lies beside src_gl3.
constexpr source_file header_file = {"../src_gl3/header.glsl", "Failed to find compute shader header.\n"};
constexpr source_file kernel_file = {"../src_gl3/kernel.glsl", "Failed to find compute shader core kernel.\n"};
constexpr source_file sdf_file = {"../src_gl3/sdf.glsl", "Failed to find compute shader SDF functions.\n"};
constexpr source_file noise_file = {"../src_gl3/noise.glsl", "Failed to find compute shader noise functions.\n"};
constexpr source_file query_header_file = {"../src_gl3/query_header.glsl",
                                           "Failed to find compute shader header.\n"};
constexpr source_file query_file = {"../src_gl3/query.glsl", "Failed to find compute shader core kernel.\n"};
constexpr const char* scene_missing_format = "Failed to find scene at supposedly path '%s'.\n";

// Must be at least 5, the number of files kernel_assembly lists.
constexpr int max_assembled_files = shader_max_parts;
// Compile kernel.glsl's coarse or fine cone pass instead of its picture.
constexpr const char* cone_pass_define = "#define PICTURE_CONE_PASS\n";
// The fine pass defines both names, so whatever the coarse pass switches on with PICTURE_CONE_PASS
// is on here too.
constexpr const char* fine_cone_pass_defines = "#define PICTURE_CONE_PASS\n#define PICTURE_FINE_CONE_PASS\n";
constexpr const char* marker_pass_define = "#define PICTURE_MARKER_PASS\n";

// ---- types --------------------------------------------------------------------------------------

// A level shader's files: opened in one order (which decides the message when several are
// missing), joined in another.
struct assembly {
    // Entries in use in both arrays; the slots after them are zeroed and not read.
    int count;
    std::array<source_file, max_assembled_files> open_order;
    // Position k of the joined source holds file open_order[concat_order[k]], so each index below
    // count has to appear once, or a file is opened but left out.
    std::array<int, max_assembled_files> concat_order; // indices into open_order
};

// ---- internal helpers (declared) ----------------------------------------------------------------

static assembly kernel_assembly(const char* scene_path);
static assembly query_kernel_assembly(const char* scene_path);
static shader_parts joined(const assembly& files);
static uint32_t assemble(const assembly& files, const char* defines, uint32_t type);
static FILE* open_or_exit(const source_file& file);
static long file_length(FILE* file);
static char* info_log(GLuint object, PFNGLGETSHADERIVPROC get_parameter, PFNGLGETSHADERINFOLOGPROC get_log);

// ---- public functions ---------------------------------------------------------------------------

uint32_t check_gl() {
    // Reading the error also clears it, so one call reports one error and others may still be
    // waiting.
    const GLenum error = glGetError();
    switch (error) {
    case GL_NO_ERROR:
        return 0;
    case GL_INVALID_ENUM:
        printf("OpenGL reported an invalid enum.\n");
        break;
    case GL_INVALID_VALUE:
        printf("OpenGL reported an invalid value.\n");
        break;
    case GL_INVALID_OPERATION:
        printf("OpenGL reported an invalid operation.\n");
        break;
    case GL_STACK_OVERFLOW:
        printf("OpenGL reported a stack overflow.\n");
        break;
    case GL_STACK_UNDERFLOW:
        printf("OpenGL reported a stack underflow.\n");
        break;
    case GL_OUT_OF_MEMORY:
        printf("OpenGL reported it's out of memory.\n");
        break;
    case GL_INVALID_FRAMEBUFFER_OPERATION:
        printf("OpenGL reported an invalid framebuffer operation.\n");
        break;
    case GL_TABLE_TOO_LARGE:
        printf("OpenGL reported a table too large.\n");
        break;
    default:
        printf("Unknown GL error 0x%x.\n", error);
        break;
    }
    return 1;
}

void check_gl_drain() {
    // GL can hold several error flags at once; this prints them one by one until none is left.
    while (check_gl() != 0) {
    }
}

uint32_t shader_create(const char* source, uint32_t type) {
    const GLuint shader = glCreateShader(type);
    // The null length array makes GL read up to the terminating zero, so source must have one. GL
    // copies the text, and the caller may free it afterwards.
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled == GL_TRUE) {
        return shader;
    }
    char* log = shader_info_log(shader, false);
    printf("Failed to compile shader. Error and source follow. %s\n%s\n", log, source);
    free(log);
    // The shader's name is returned after a failed compile as well, so the return value does not
    // tell success from failure; a program linked with it fails to link.
    return shader;
}

uint32_t shader_load(const char* path, uint32_t type) {
    const source_file file = {path, "Failed to open/find the shader supposedly at '%s'.\n"};
    // A list of one file, opened and joined at index 0, with no defines to insert.
    return assemble({1, {file}, {0}}, "", type);
}

uint32_t kernel_construct(const char* scene_path) {
    return assemble(kernel_assembly(scene_path), "", GL_FRAGMENT_SHADER);
}

uint32_t cone_kernel_construct(const char* scene_path, bool fine) {
    return assemble(kernel_assembly(scene_path), fine ? fine_cone_pass_defines : cone_pass_define, GL_FRAGMENT_SHADER);
}

uint32_t marker_kernel_construct(const char* scene_path) {
    return assemble(kernel_assembly(scene_path), marker_pass_define, GL_FRAGMENT_SHADER);
}

uint32_t query_kernel_construct(const char* scene_path) {
    return assemble(query_kernel_assembly(scene_path), "", GL_FRAGMENT_SHADER);
}

// Lists the paths in the order kernel_construct joins them, without opening a file.
shader_parts kernel_parts(const char* scene_path) { return joined(kernel_assembly(scene_path)); }

shader_parts query_kernel_parts(const char* scene_path) { return joined(query_kernel_assembly(scene_path)); }

char* shader_info_log(uint32_t object, bool program) {
    return program ? info_log(object, glGetProgramiv, glGetProgramInfoLog)
                   : info_log(object, glGetShaderiv, glGetShaderInfoLog);
}

uint32_t program_create(uint32_t first, uint32_t second, uint32_t third) {
    const GLuint program = glCreateProgram();
    for (const uint32_t shader : std::array<uint32_t, 3>{first, second, third}) {
        // Unused slots hold shader_none, so a program of one or two shaders goes through the same
        // loop.
        if (shader != shader_none) {
            glAttachShader(program, shader);
        }
    }
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked == GL_TRUE) {
        return program;
    }
    char* log = shader_info_log(program, true);
    printf("Failed to link shader. Error follows.\n%s\n", log);
    free(log);
    // As with shader_create, a failed link is only printed and the name still returned. The
    // shaders remain attached and are not deleted here.
    return program;
}

bool float_target_create(int32_t width, int32_t height, int32_t filter, uint32_t* texture, uint32_t* framebuffer) {
    // Selects unit 0 first, so the texture binding replaced here, and cleared below, is that
    // unit's and no other's.
    glActiveTexture(GL_TEXTURE0);
    glGenTextures(1, texture);
    glBindTexture(GL_TEXTURE_2D, *texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    // Only level 0 gets storage, so filter has to be one without mipmaps, such as GL_NEAREST or
    // GL_LINEAR; the default minifying filter would leave the texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Null data reserves storage with undefined contents, so the target must be cleared or drawn
    // before it is read. A texel takes 16 bytes: 1920 x 1080 needs about 33 MB.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, *framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *texture, 0);
    // The new framebuffer is still bound on return, so a caller that draws elsewhere must bind its
    // own. On false both objects exist all the same, and their names are in the outputs.
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

ubo ubo_create(uint32_t size, const void* data, int32_t binding) {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_UNIFORM_BUFFER, buffer);
    // Null data is allowed and leaves size bytes undefined until they are written.
    glBufferData(GL_UNIFORM_BUFFER, size, data, GL_DYNAMIC_DRAW);
    // Also prints and clears errors left by earlier GL calls, so a message here need not come from
    // this buffer.
    check_gl_drain();
    // The binding index is only recorded; this function does not attach the buffer to it.
    return {binding, buffer};
}

// ---- internal helpers ---------------------------------------------------------------------------

static assembly kernel_assembly(const char* scene_path) {
    // The table keeps the scene_path pointer, not a copy of the string, so the string must outlive
    // the table.
    return {5,
            {header_file, kernel_file, sdf_file, noise_file, {scene_path, scene_missing_format}},
            {0, 3, 2, 4, 1}}; // header, noise, sdf, scene, kernel
}

static assembly query_kernel_assembly(const char* scene_path) {
    return {4,
            {query_header_file, query_file, sdf_file, {scene_path, scene_missing_format}},
            {0, 2, 3, 1}}; // query header, sdf, scene, query kernel
}

static shader_parts joined(const assembly& files) {
    shader_parts parts = {files.count, {}};
    for (int k = 0; k < files.count; k++) {
        // For kernel_assembly, k = 1 gives concat_order[1] = 3, which is noise.glsl.
        parts.paths[k] = files.open_order[files.concat_order[k]].path;
    }
    return parts;
}

// Opens every file of `files` in its open order (ending the program at the first missing one), then
// compiles the files joined back to back in their joining order, with nothing between them but
// `defines` after the first (which holds the #version line), as one shader.
static uint32_t assemble(const assembly& files, const char* defines, uint32_t type) {
    const int count = files.count;
    FILE* handles[max_assembled_files] = {};
    long lengths[max_assembled_files] = {};
    long total = 0;
    // All files are opened and measured before any is read, as one buffer must hold the sum. If
    // both sdf.glsl and noise.glsl are missing, the message names the SDF functions, index 2,
    // although noise is joined earlier.
    for (int i = 0; i < count; i++) {
        handles[i] = open_or_exit(files.open_order[i]);
        lengths[i] = file_length(handles[i]);
        total += lengths[i];
    }
    const size_t defines_length = strlen(defines);
    char* text = static_cast<char*>(malloc(static_cast<size_t>(total) + defines_length + 1));
    size_t used = 0;
    for (int k = 0; k < count; k++) {
        // Handles and lengths are stored by open order, so they are indexed with i, not with k.
        const int i = files.concat_order[k];
        // Advances by the bytes actually read, so a short read leaves no gap of unset bytes in the
        // text.
        used += fread(text + used, 1, static_cast<size_t>(lengths[i]), handles[i]);
        // GLSL wants #version ahead of the defines. The first file must end in a newline, or the
        // first #define would be glued to its last line; the defines bring their own final newline
        // for the file that follows.
        if (k == 0) {
            memcpy(text + used, defines, defines_length);
            used += defines_length;
        }
    }
    text[used] = '\0';
    for (int i = 0; i < count; i++) {
        fclose(handles[i]);
    }
    const uint32_t shader = shader_create(text, type);
    free(text);
    return shader;
}

static FILE* open_or_exit(const source_file& file) {
    // Binary mode keeps the bytes read equal to the length measured by file_length, with no
    // translation of line ends.
    FILE* handle = fopen(file.path, "rb");
    if (handle == nullptr) {
        printf(file.missing_format, file.path);
        // Does not return, so callers get an open handle and need no null check.
        exit(exit_missing_file);
    }
    return handle;
}

static long file_length(FILE* file) {
    fseek(file, 0, SEEK_END);
    const long length = ftell(file);
    // Back to the start, or the later fread would begin at the end and read nothing.
    fseek(file, 0, SEEK_SET);
    return length;
}

// The info log of a shader or a program (the two families of GL calls have the same shape),
// zero-terminated even when GL reports no log; the caller frees it.
static char* info_log(GLuint object, PFNGLGETSHADERIVPROC get_parameter, PFNGLGETSHADERINFOLOGPROC get_log) {
    GLint log_length = 0;
    get_parameter(object, GL_INFO_LOG_LENGTH, &log_length);
    // GL's length counts the terminating zero and is 0 without a log; the extra zeroed byte then
    // makes the result an empty string.
    char* log = static_cast<char*>(calloc(static_cast<size_t>(log_length) + 1, 1));
    get_log(object, log_length, nullptr, log);
    return log;
}

// tests/gl/render_shaders_test.cpp -- shader assembly: file order, joins, compile and link reports,
// GL error lines, uniform buffers and the full-screen quad, in a real context on real GLSL files
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "render/graphics.h"
#include "render/shaders.h"
#include "tests/support/gl_support.h"

// Exercises the shader builders, GL error reporting, uniform buffers and the full-screen quad
// against a live context, comparing what they print and the GL objects they leave with what is
// expected. Each test runs between gl_support_start and gl_support_stop, and the tree returned by
// the first names the directory that glsl reads and write_glsl changes. Shaders are built from
// paths beginning ../src_gl3, so a scene has to be written before the builder that joins it runs.
// Printed text is checked by bracketing a call with capture and captured, after which the status
// and log helpers query the resulting object.
class shaders : public testing::Test {
protected:
    void SetUp() override { tree = gl_support_start(); }
    void TearDown() override { gl_support_stop(&tree); }

    std::string glsl(const std::string& name) const { return test_read_file(tree.src_gl3 + "/" + name); }
    void write_glsl(const std::string& name, const std::string& text) const {
        test_write_file(tree.src_gl3 + "/" + name, text);
    }

    test_tree tree;
};

// Flushing first sends text already buffered to the real stdout, so the capture starts empty.
// GoogleTest allows one stdout capture at a time, so each capture needs its captured before the
// next one.
static void capture() {
    fflush(stdout);
    testing::internal::CaptureStdout();
}

static std::string captured() {
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

static bool compiled(uint32_t shader) {
    // Starting from GL_FALSE makes a failed query count as not compiled, because GL leaves the
    // output untouched on error.
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    return status == GL_TRUE;
}

static bool linked(uint32_t program) {
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    return status == GL_TRUE;
}

static std::string shader_log(uint32_t shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // The reported length includes the terminating NUL and is 0 when there is no log.
    std::string log(static_cast<size_t>(length), '\0');
    glGetShaderInfoLog(shader, length, nullptr, log.data());
    // Going through c_str cuts the string at the first NUL. A log "error" has length 6 here but
    // comes back as 5 characters, so it can be joined into expected output without a stray NUL.
    return log.c_str();
}

static std::string program_log(uint32_t program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<size_t>(length), '\0');
    glGetProgramInfoLog(program, length, nullptr, log.data());
    return log.c_str();
}

// ---- assembly -----------------------------------------------------------------------------------

// The shipped scenes, the worked example of docs/levels.md, and the least a scene may be: one function.
TEST_F(shaders, every_shipped_scene_compiles_and_links_for_picture_and_queries) {
    write_glsl("scenes/one_function.glsl", "float scene(vec3 p) {\n    return sd_sphere(p, 1.0);\n}\n");
    for (const char* scene : {"../src_gl3/scenes/menu.glsl", "../src_gl3/scenes/tutorial.glsl",
                              "../src_gl3/scenes/examples/plaza.glsl", "../src_gl3/scenes/one_function.glsl"}) {
        SCOPED_TRACE(scene);
        capture();
        const uint32_t render = gl_support_render_program(scene);
        const uint32_t query = gl_support_query_program(scene);
        // Both programs are built inside one capture, so a compile or link report from either one
        // fails here.
        EXPECT_EQ(captured(), "");
        EXPECT_TRUE(linked(render));
        EXPECT_TRUE(linked(query));
        EXPECT_NE(glGetUniformBlockIndex(render, "uniform_buffer"), GL_INVALID_INDEX);
        EXPECT_NE(glGetUniformBlockIndex(query, "input_buffer"), GL_INVALID_INDEX);
        EXPECT_NE(glGetUniformBlockIndex(query, "constant_buffer"), GL_INVALID_INDEX);
    }
    GLint size = 0;
    const uint32_t render = gl_support_render_program("../src_gl3/scenes/menu.glsl");
    glGetActiveUniformBlockiv(render, glGetUniformBlockIndex(render, "uniform_buffer"), GL_UNIFORM_BLOCK_DATA_SIZE,
                              &size);
    // The GLSL block and the C++ struct describe the same bytes, so a field added to one side
    // alone shows up as a size difference. Equal sizes do not prove that the offsets agree.
    EXPECT_EQ(size, static_cast<GLint>(sizeof(render_uniform_data)));
}

// The files are joined with nothing between them, so a missing final newline would glue the next
// file's first line onto this one's last.
TEST_F(shaders, every_glsl_file_ends_with_a_newline) {
    for (const char* name : {"header.glsl", "noise.glsl", "sdf.glsl", "kernel.glsl", "post.vp", "post.fp",
                             "query_header.glsl", "query.glsl", "scenes/menu.glsl", "scenes/tutorial.glsl",
                             "scenes/examples/plaza.glsl"}) {
        const std::string text = glsl(name);
        // This has to stop the test, since calling back on an empty string is undefined.
        ASSERT_FALSE(text.empty()) << name;
        EXPECT_EQ(text.back(), '\n') << name;
    }
}

struct assembly_case {
    const char* name;
    uint32_t (*construct)(const char* scene_path);
    std::vector<const char*> joined; // files in the order they must appear; "SCENE" is the scene
};

static const std::vector<assembly_case> assemblies = {
    {"scene shader", kernel_construct, {"header.glsl", "noise.glsl", "sdf.glsl", "SCENE", "kernel.glsl"}},
    {"query shader", query_kernel_construct, {"query_header.glsl", "sdf.glsl", "SCENE", "query.glsl"}},
};

TEST_F(shaders, a_compile_error_prints_the_log_and_the_whole_source_joined_in_order) {
    const std::string broken_scene = "// broken scene\nthis is not glsl;\n";
    write_glsl("scenes/broken.glsl", broken_scene);
    for (const assembly_case& a : assemblies) {
        SCOPED_TRACE(a.name);
        std::string source;
        for (const char* file : a.joined) {
            // The conversion to std::string compares the text; comparing the two char pointers
            // would depend on where the literals are stored.
            source += std::string(file) == "SCENE" ? broken_scene : glsl(file);
        }
        capture();
        const uint32_t shader = a.construct("../src_gl3/scenes/broken.glsl");
        const std::string out = captured();
        ASSERT_NE(shader, 0u);
        EXPECT_FALSE(compiled(shader));
        // The log is read back from the same shader, so the driver's own wording appears on both
        // sides and the exact comparison holds on any driver.
        EXPECT_EQ(out, "Failed to compile shader. Error and source follow. " + shader_log(shader) + "\n" + source + "\n");
    }
}

struct join_case {
    const char* name;
    uint32_t (*construct)(const char* scene_path);
    const char* following; // the file joined right after the scene
};

// A scene whose last line is a comment without a line end comments out the next file's first line.
TEST_F(shaders, a_scene_without_final_newline_swallows_the_first_line_of_the_next_file) {
    const std::vector<join_case> joins = {{"scene shader", kernel_construct, "kernel.glsl"},
                                          {"query shader", query_kernel_construct, "query.glsl"}};
    // If the scene ends in an open comment, the #define on the guard's first line becomes part of
    // that comment, FIRST_LINE_SEEN stays undefined and #error fires. With the line intact the
    // macro is defined and the guard does nothing.
    const std::string guard = "#define FIRST_LINE_SEEN\n#ifndef FIRST_LINE_SEEN\n#error first line swallowed\n#endif\n";
    const std::string scene = glsl("scenes/tutorial.glsl") + "// a last comment";
    write_glsl("scenes/no_newline.glsl", scene);
    write_glsl("scenes/newline.glsl", scene + "\n");
    for (const join_case& j : joins) {
        SCOPED_TRACE(j.name);
        // The file is overwritten in the test's tree and stays guarded for both builds below. The
        // two cases name different files, so no guard is added twice.
        write_glsl(j.following, guard + glsl(j.following));
        capture();
        const uint32_t swallowed = j.construct("../src_gl3/scenes/no_newline.glsl");
        const std::string out = captured();
        EXPECT_FALSE(compiled(swallowed));
        EXPECT_NE(out.find("first line swallowed"), std::string::npos);
        EXPECT_NE(out.find("// a last comment#define FIRST_LINE_SEEN"), std::string::npos);

        // Same guard and same scene text plus one line end: this shows that the failure above came
        // from the missing newline and not from the guard.
        capture();
        const uint32_t intact = j.construct("../src_gl3/scenes/newline.glsl");
        EXPECT_EQ(captured(), "");
        EXPECT_TRUE(compiled(intact));
    }
}

TEST_F(shaders, shader_create_reports_failure_but_returns_the_shader) {
    const char* source = "#version 150\nvoid main() { undefined_call(); }\n";
    capture();
    const uint32_t shader = shader_create(source, GL_FRAGMENT_SHADER);
    const std::string out = captured();
    ASSERT_NE(shader, 0u);
    EXPECT_TRUE(glIsShader(shader));
    EXPECT_EQ(out, "Failed to compile shader. Error and source follow. " + shader_log(shader) + "\n" + source + "\n");
    // Without this, an empty log would satisfy the comparison above while telling the reader
    // nothing.
    EXPECT_NE(shader_log(shader), "");
}

TEST_F(shaders, shader_load_compiles_the_file_of_the_given_stage) {
    const uint32_t vertex = shader_load("../src_gl3/post.vp", GL_VERTEX_SHADER);
    GLint type = 0;
    glGetShaderiv(vertex, GL_SHADER_TYPE, &type);
    EXPECT_EQ(type, GL_VERTEX_SHADER);
    EXPECT_TRUE(compiled(vertex));
}

// ---- programs -----------------------------------------------------------------------------------

TEST_F(shaders, program_create_attaches_only_the_given_shaders) {
    const uint32_t vertex = shader_load("../src_gl3/post.vp", GL_VERTEX_SHADER);
    const uint32_t fragment = shader_load("../src_gl3/post.fp", GL_FRAGMENT_SHADER);
    struct attach_case {
        uint32_t a, b, c;
        GLint attached;
    };
    // shader_none takes each of the three positions in turn, so skipping it must not depend on
    // which argument it is. The last case links a vertex shader alone.
    for (const attach_case& k : std::vector<attach_case>{{vertex, fragment, shader_none, 2},
                                                         {vertex, shader_none, fragment, 2},
                                                         {shader_none, vertex, fragment, 2},
                                                         {vertex, shader_none, shader_none, 1}}) {
        capture();
        const uint32_t program = program_create(k.a, k.b, k.c);
        EXPECT_EQ(captured(), "");
        GLint count = 0;
        glGetProgramiv(program, GL_ATTACHED_SHADERS, &count);
        EXPECT_EQ(count, k.attached);
        EXPECT_TRUE(linked(program));
    }
    // Linking detached nothing: the shaders still exist for the next program.
    EXPECT_TRUE(glIsShader(vertex));
    EXPECT_TRUE(glIsShader(fragment));
}

TEST_F(shaders, a_link_error_prints_the_log_and_returns_the_program) {
    const uint32_t vertex = shader_load("../src_gl3/post.vp", GL_VERTEX_SHADER);
    // Compiles alone, but nothing defines the declared function.
    const uint32_t fragment = shader_create(
        "#version 150\nout vec4 color;\nfloat missing(float x);\nvoid main() { color = vec4(missing(1.0)); }\n",
        GL_FRAGMENT_SHADER);
    // Capturing starts after both shaders exist, so the output holds the link report alone.
    capture();
    const uint32_t program = program_create(vertex, shader_none, fragment);
    const std::string out = captured();
    EXPECT_TRUE(glIsProgram(program));
    EXPECT_FALSE(linked(program));
    EXPECT_EQ(out, "Failed to link shader. Error follows.\n" + program_log(program) + "\n");
}

// ---- GL errors ----------------------------------------------------------------------------------

struct error_case {
    const char* line;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*raise)();
};

TEST_F(shaders, check_gl_prints_the_line_of_the_pending_error) {
    const std::vector<error_case> errors = {
        {"OpenGL reported an invalid enum.\n", [] { glEnable(0x1234); }},
        {"OpenGL reported an invalid value.\n", [] { glViewport(0, 0, -1, -1); }},
        {"OpenGL reported an invalid operation.\n", [] { glBindBuffer(GL_ARRAY_BUFFER, 987654); }},
        {"OpenGL reported an invalid framebuffer operation.\n",
         [] {
             // A framebuffer without attachments is incomplete, so clearing it raises the error.
             // Framebuffer 0 is bound again afterwards so that later GL calls do not hit the
             // incomplete one.
             GLuint empty = 0;
             glGenFramebuffers(1, &empty);
             glBindFramebuffer(GL_FRAMEBUFFER, empty);
             glClear(GL_COLOR_BUFFER_BIT);
             glBindFramebuffer(GL_FRAMEBUFFER, 0);
         }},
    };
    for (const error_case& e : errors) {
        // An error left from earlier would be reported in place of the one raised next, so the
        // pending ones are cleared first.
        check_gl_drain();
        e.raise();
        capture();
        EXPECT_EQ(check_gl(), 1u);
        EXPECT_EQ(captured(), e.line);
        capture();
        // Reading an error also clears it, so a second call has to find nothing and print nothing.
        EXPECT_EQ(check_gl(), 0u);
        EXPECT_EQ(captured(), "");
    }
}

// Each call reports one error; draining prints one line per error GL kept (Mesa keeps only the first).
TEST_F(shaders, check_gl_with_several_errors_pending_reports_one_per_call) {
    check_gl_drain();
    glEnable(0x1234);
    glViewport(0, 0, -1, -1);
    glBindBuffer(GL_ARRAY_BUFFER, 987654);
    capture();
    EXPECT_EQ(check_gl(), 1u);
    EXPECT_EQ(captured(), "OpenGL reported an invalid enum.\n");
    capture();
    uint32_t reported = 0;
    // How many errors are still pending depends on the driver, so the loop counts them and
    // compares that with the lines printed. Where only the first error is kept, both numbers are
    // 0.
    while (check_gl() == 1u) {
        reported++;
    }
    const std::string rest = captured();
    EXPECT_EQ(static_cast<uint32_t>(std::count(rest.begin(), rest.end(), '\n')), reported);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// ---- uniform buffers and the quad ---------------------------------------------------------------

TEST_F(shaders, ubo_create_allocates_fills_and_leaves_the_buffer_bound) {
    // Sixteen different values, so a shifted or truncated upload shows in the read-back.
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const ubo buffer = ubo_create(static_cast<uint32_t>(data.size()), data.data(), 5);
    EXPECT_EQ(buffer.binding, 5);
    EXPECT_TRUE(glIsBuffer(buffer.buffer));
    GLint bound = 0;
    glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<uint32_t>(bound), buffer.buffer);
    GLint size = 0;
    // This query and the read-back below act on whatever is bound to GL_UNIFORM_BUFFER, so they
    // rely on ubo_create leaving its buffer there.
    glGetBufferParameteriv(GL_UNIFORM_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 16);
    GLint usage = 0;
    glGetBufferParameteriv(GL_UNIFORM_BUFFER, GL_BUFFER_USAGE, &usage);
    EXPECT_EQ(usage, GL_DYNAMIC_DRAW);
    std::vector<uint8_t> back(data.size());
    glGetBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(back.size()), back.data());
    EXPECT_EQ(back, data);
    // Binding points are the caller's business: nothing is bound at point 5.
    GLint at_point = -1;
    glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 5, &at_point);
    EXPECT_EQ(at_point, 0);

    // A null pointer reserves storage with undefined contents, so the size is checked and the
    // bytes are not. Reading 1024 instead of 16 also shows that the new buffer replaced the first
    // one on the target.
    const ubo empty = ubo_create(1024, nullptr, 1);
    glGetBufferParameteriv(GL_UNIFORM_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 1024);
    EXPECT_EQ(empty.binding, 1);
}

// post.vp's quad gives every pixel exactly one fragment: additive passes rely on it.
TEST_F(shaders, the_full_screen_quad_covers_every_pixel_exactly_once) {
    const uint32_t vertex = shader_load("../src_gl3/post.vp", GL_VERTEX_SHADER);
    const uint32_t one = shader_create("#version 150\nout vec4 color;\nvoid main() { color = vec4(1.0); }\n",
                                       GL_FRAGMENT_SHADER);
    const uint32_t program = program_create(vertex, shader_none, one);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    // With both factors GL_ONE each fragment adds 1 to a target cleared to 0. A missed pixel stays
    // 0, and one drawn by both triangles, as could happen along their shared edge, sums to 2 if
    // the format holds values above 1.
    glBlendFunc(GL_ONE, GL_ONE);
    glUseProgram(program);
    glBindVertexArray(post_vao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const int width = static_cast<int>(gsettings.framebuffer_size.x);
    const int height = static_cast<int>(gsettings.framebuffer_size.y);
    const std::vector<float> pixels = gl_support_read_texture(fbo_texture, width, height);
    // Mismatches are counted and checked once, so a broken quad gives one failure instead of one
    // per value. The loop visits each float returned, and the shader writes 1 to all four
    // channels.
    size_t wrong = 0;
    for (size_t i = 0; i < pixels.size(); i++) {
        wrong += pixels[i] != 1.0f ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u);
}

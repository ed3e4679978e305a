// tests/gl/render_frame_test.cpp -- the scene and post passes in a real context: what the uniform
// block carries, what the menu and the tutorial look like, the markers, the fade noise, statistics
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "game/camera.h"
#include "game/input.h"
#include "game/levels.h"
#include "physics/physics.h"
#include "render/graphics.h"
#include "render/shaders.h"
#include "tests/support/gl_support.h"

// ---- helpers ------------------------------------------------------------------------------------

struct rgb {
    // Doubles, because mean adds up as many as 800 * 480 = 384000 float pixels in here.
    double r, g, b;
};

// An RGBA8 target with depth that stands in for the window, so the post pass can be read back.
struct screen_target {
    GLuint framebuffer;
    // A texture and not a renderbuffer, because render_frame_into reads the picture back with
    // gl_support_read_texture.
    GLuint color;
    GLuint depth;
};

static int fb_width() { return static_cast<int>(gsettings.framebuffer_size.x); }
static int fb_height() { return static_cast<int>(gsettings.framebuffer_size.y); }

// Needs a current context and a filled-in gsettings, so it can be called only after SetUp. The
// target keeps the framebuffer size of that moment.
static screen_target screen_target_create() {
    screen_target t = {};
    glGenTextures(1, &t.color);
    glBindTexture(GL_TEXTURE_2D, t.color);
    // Allocates storage without contents; render_frame_into clears it before the post pass draws.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, fb_width(), fb_height(), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenRenderbuffers(1, &t.depth);
    glBindRenderbuffer(GL_RENDERBUFFER, t.depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, fb_width(), fb_height());
    glGenFramebuffers(1, &t.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.color, 0);
    // The format packs depth and stencil together, so it goes to the combined attachment point.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t.depth);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return t;
}

// The scene pass alone; returns the float texture it drew.
static std::vector<float> render_scene() {
    // Leaves out graphics_end_frame, so the values are those before the post pass and are not
    // limited to 0..1.
    graphics_start_frame();
    graphics_render();
    return gl_support_read_texture(fbo_texture, fb_width(), fb_height());
}

// A whole frame whose post pass lands in `target` instead of the window; returns its pixels 0..1.
static std::vector<float> render_frame_into(const screen_target& target) {
    graphics_start_frame();
    graphics_render();
    // Has to come after graphics_render, which draws into its own framebuffer, and before
    // graphics_end_frame, whose post pass draws into whichever framebuffer is bound.
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glDepthMask(GL_TRUE); // the scene pass turned depth writes off, which would also stop the clear
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    graphics_end_frame();
    return gl_support_read_texture(target.color, fb_width(), fb_height());
}

// Mean colour of the pixels in [x0, x1) x [y0, y1), y counted from the bottom.
static rgb mean(const std::vector<float>& pixels, int x0, int y0, int x1, int y1) {
    // The region must lie inside the image and must not be empty, since its area is the divisor.
    rgb sum = {0, 0, 0};
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            // Rows are stored one after the other with four floats a pixel: at width 800, pixel
            // (2, 1) starts at (800 + 2) * 4 = 3208. Alpha is left out of the mean.
            const float* p = &pixels[(static_cast<size_t>(y) * fb_width() + x) * 4];
            sum.r += p[0];
            sum.g += p[1];
            sum.b += p[2];
        }
    }
    const double n = static_cast<double>(x1 - x0) * (y1 - y0);
    return {sum.r / n, sum.g / n, sum.b / n};
}

// The Rec. 709 weights add up to 1, so a grey of 0.5 has luminance 0.5.
static double luminance(rgb c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

// Mean absolute difference of two images over a region.
static double difference(const std::vector<float>& a, const std::vector<float>& b, int x0, int y0, int x1, int y1) {
    double sum = 0.0;
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            const size_t i = (static_cast<size_t>(y) * fb_width() + x) * 4;
            sum += std::fabs(a[i] - b[i]) + std::fabs(a[i + 1] - b[i + 1]) + std::fabs(a[i + 2] - b[i + 2]);
        }
    }
    // Divides by the pixels and not by the channels, so the result runs up to 3 for black against
    // white. A threshold of 0.3 therefore means 0.1 per channel on average.
    return sum / (static_cast<double>(x1 - x0) * (y1 - y0));
}

class render_frame : public testing::Test {
protected:
    // The context has to exist before the levels are created and loaded. The blink state is a
    // global that an earlier test may have left set.
    void SetUp() override {
        tree = gl_support_start();
        levels_create();
        levels_load();
        camera_init();
        player_blink_state = 0;
    }
    // Undoes SetUp in reverse: the levels go while the context is still there.
    void TearDown() override {
        levels_unload(); // the course levels' checkpoint arrays
        gl_support_stop(&tree);
    }

    // Sets current_level and level_next to the same level, so no level change is pending when a
    // frame is drawn. Checkpoints, mouse and blink state stay as they are, so a test that depends
    // on them sets them itself.
    static void show(uint32_t index, vector3 feet, float yaw, float pitch) {
        current_level = &levels[index];
        level_next = current_level;
        // The camera takes pitch before yaw, the reverse of this function's parameters.
        gcamera = {feet, pitch, yaw, 0.0f, 0.0f};
    }

    test_tree tree;
};

// ---- the uniform block --------------------------------------------------------------------------

TEST_F(render_frame, uniforms_carry_camera_constants_and_the_level_kind) {
    struct uniform_case {
        const char* name;
        uint32_t level;
        float pointer_enabled, pointer_x, pointer_y, checkpoint_enabled;
        vector3 checkpoint;
    };
    mouse = {120.0f, 100.0f};
    const float w = gsettings.framebuffer_size.x;
    const float h = gsettings.framebuffer_size.y;
    // Selects the second checkpoint, whose position is the one the course case expects.
    levels[level_index_tutorial].current_checkpoint = 1;
    // With a height of 480 the menu case expects 480 - 100 = 380, because the cursor counts from
    // the top and the shader from the bottom. The course case ignores the mouse and expects the
    // screen centre, (400, 240).
    const std::vector<uniform_case> cases = {
        {"menu: raw cursor, y flipped", level_index_menu, 1.0f, 120.0f, h - 100.0f, 0.0f, {0, 0, 0}},
        {"results: nothing", level_index_results, 0.0f, 0.0f, 0.0f, 0.0f, {0, 0, 0}},
        {"course: checkpoint, centre", level_index_tutorial, 1.0f, w * 0.5f, h * 0.5f, 1.0f, {-9.0f, 4.0f, 34.0f}},
    };
    for (const uniform_case& c : cases) {
        SCOPED_TRACE(c.name);
        show(c.level, {1.0f, 2.0f, 3.0f}, 0.7f, 0.3f);
        const render_uniform_data u = graphics_uniforms();
        EXPECT_EQ(u.pointer_enabled, c.pointer_enabled);
        EXPECT_EQ(u.pointer_x, c.pointer_x);
        EXPECT_EQ(u.pointer_y, c.pointer_y);
        EXPECT_EQ(u.checkpoint_enabled, c.checkpoint_enabled);
        // Compares the bytes of all three components at once, so the position must match exactly,
        // without a tolerance.
        EXPECT_EQ(std::memcmp(&u.checkpoint_position, &c.checkpoint, sizeof(vector3)), 0);
        EXPECT_EQ(u.resolution.x, w);
        EXPECT_EQ(u.resolution.y, h);
        EXPECT_EQ(u.near_distance, 0.1f);
        EXPECT_EQ(u.far_distance, 100.0f);
        EXPECT_EQ(u.unused, 0.0f);
        EXPECT_EQ(u.unit_x.x, 1.0f);
        EXPECT_EQ(u.unit_x.y, 0.0f);
        EXPECT_EQ(u.unit_x.z, 0.0f);
        EXPECT_GE(u.time_wrapped, 0.0f);
        // The upper bound is 2 pi as a float and is itself excluded, so the time stays within one
        // full turn.
        EXPECT_LT(u.time_wrapped, 6.2831855f);
        vector3 f, up, s;
        // The expected vectors come from the same camera state that show set, so the uniforms must
        // equal them bit for bit.
        camera_calculate_view_matrix(&f, &up, &s);
        const vector3 eye = camera_position();
        EXPECT_EQ(std::memcmp(&u.forward, &f, sizeof f), 0);
        EXPECT_EQ(std::memcmp(&u.up, &up, sizeof up), 0);
        EXPECT_EQ(std::memcmp(&u.side, &s, sizeof s), 0);
        EXPECT_EQ(std::memcmp(&u.eye, &eye, sizeof eye), 0);
    }
}

TEST_F(render_frame, the_blink_marker_is_sent_only_while_aiming) {
    show(level_index_tutorial, {0.0f, 2.0f, -12.0f}, 0.0f, 0.0f);
    player_blink_target = {1.0f, 2.0f, 3.0f};
    for (int32_t state : {0, 1, 2, 3}) {
        player_blink_state = state;
        const render_uniform_data u = graphics_uniforms();
        EXPECT_EQ(u.blink_enabled, state == 1 ? 1.0f : 0.0f) << "state " << state;
        // The target is sent in every state; only the enabled flag tells the shader whether to
        // draw it.
        EXPECT_EQ(u.blink_target.z, 3.0f);
    }
}

TEST_F(render_frame, the_scene_pass_uploads_the_record_into_the_block_at_binding_zero) {
    show(level_index_tutorial, {0.0f, 2.0f, -12.0f}, 0.2f, -0.1f);
    // The block is filled by drawing, so a pass has to run before the buffer is read back.
    render_scene();
    GLint bound = 0;
    glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 0, &bound);
    EXPECT_EQ(static_cast<uint32_t>(bound), render_uniforms.buffer);
    render_uniform_data uploaded;
    // glGetBufferSubData reads through the general binding, which is separate from the indexed
    // binding checked above.
    glBindBuffer(GL_UNIFORM_BUFFER, render_uniforms.buffer);
    glGetBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof uploaded, &uploaded);
    render_uniform_data expected = graphics_uniforms();
    uploaded.time_wrapped = expected.time_wrapped = 0.0f; // the clock moved on
    // Compares the whole record, so nothing but the clock may change between the pass and the
    // second call of graphics_uniforms.
    EXPECT_EQ(std::memcmp(&uploaded, &expected, sizeof uploaded), 0);
    EXPECT_EQ(check_gl(), 0u);
}

// ---- what the passes draw -----------------------------------------------------------------------

TEST_F(render_frame, the_menu_shows_sky_above_and_ground_below) {
    show(level_index_menu, {0.0f, 2.5f, -8.0f}, -0.3f, -0.2f);
    const std::vector<float> scene = render_scene();
    size_t bad = 0;
    // Alpha is checked as well. Bad values are counted, so a broken picture gives one failure and
    // not one for each of its 1536000 values.
    for (float v : scene) {
        bad += std::isfinite(v) && v >= 0.0f ? 0 : 1;
    }
    EXPECT_EQ(bad, 0u) << "values that are not finite or negative";
    const int w = fb_width();
    const int h = fb_height();
    // The top tenth of the left fifth, which at 800 x 480 is x 0 to 160 and y 432 to 480.
    const rgb sky = mean(scene, 0, h * 9 / 10, w / 5, h);
    const rgb ground = mean(scene, 0, 0, w, h / 10);
    EXPECT_GT(sky.b, sky.r) << "the sky is blue at the top";
    // Adds the difference in brightness to the difference in blueness (b - r), so sky and ground
    // may differ in either one.
    EXPECT_GT(std::fabs(luminance(sky) - luminance(ground)) + std::fabs((sky.b - sky.r) - (ground.b - ground.r)), 0.1);
    // Not one flat colour: the rows differ.
    double spread = 0.0;
    const double overall = luminance(mean(scene, 0, 0, w, h));
    // Ten bands of 48 rows at this height. Each band ends where the next begins, so no row is
    // skipped or counted twice, and a flat picture would give a spread of 0.
    for (int band = 0; band < 10; band++) {
        spread += std::fabs(luminance(mean(scene, 0, band * h / 10, w, (band + 1) * h / 10)) - overall);
    }
    EXPECT_GT(spread / 10.0, 0.02);
}

TEST_F(render_frame, the_tutorial_start_stands_on_ground_and_shows_the_checkpoint_beacon) {
    show(level_index_tutorial, {0.0f, 2.0f, -12.0f}, 0.0f, 0.0f);
    levels[level_index_tutorial].current_checkpoint = 0;
    const std::vector<float> with_beacon = render_scene();
    const uint32_t count = levels[level_index_tutorial].checkpoint_count;
    // A count of 0 takes the beacon out of the second picture, while camera and level stay the
    // same, so the difference shows the beacon. The count is put back before TearDown unloads the
    // levels.
    levels[level_index_tutorial].checkpoint_count = 0;
    const std::vector<float> without = render_scene();
    levels[level_index_tutorial].checkpoint_count = count;
    const int w = fb_width();
    const int h = fb_height();
    // The checkpoint lies straight ahead: its beam rises through the middle of the screen.
    const double centre = difference(with_beacon, without, w / 2 - 4, h / 2, w / 2 + 4, h);
    // The left eighth of the same upper half serves as the control: a change over the whole
    // picture would show up here too.
    const double edges = difference(with_beacon, without, 0, h / 2, w / 8, h);
    EXPECT_GT(centre, 0.3);
    // With a centre difference of 0.5, for example, the edge may differ by less than 0.05.
    EXPECT_GT(centre, edges * 10.0);
    // The runway under the start fills the bottom of the view, lit, not sky.
    const rgb below = mean(with_beacon, w / 2 - 20, 0, w / 2 + 20, h / 10);
    const rgb above = mean(with_beacon, 0, h * 9 / 10, w / 5, h);
    EXPECT_GT(std::fabs(luminance(below) - luminance(above)) + std::fabs((below.b - below.r) - (above.b - above.r)), 0.05);
}

TEST_F(render_frame, the_blink_target_glows_where_it_is_aimed) {
    show(level_index_tutorial, {0.0f, 2.0f, -12.0f}, 0.0f, 0.0f);
    player_blink_target = {0.0f, 2.0f, -4.0f}; // straight ahead, 8 units away, glow 0.6 above it
    player_blink_state = 0;
    const std::vector<float> idle = render_scene();
    player_blink_state = 1;
    const std::vector<float> aiming = render_scene();
    const int w = fb_width();
    const int h = fb_height();
    // The camera looks level, so the middle row is at eye height and the glow is looked for just
    // below it: x 394 to 406, y 210 to 240.
    const double at_target = difference(aiming, idle, w / 2 - 6, h / 2 - 30, w / 2 + 6, h / 2);
    EXPECT_GT(at_target, 0.3);
    // The far corner must hardly change: if the glow changes its region by 0.4, the corner has to
    // stay below 0.02.
    EXPECT_LT(difference(aiming, idle, 0, 0, w / 8, h / 8), at_target / 20.0);
}

TEST_F(render_frame, the_menu_backdrop_follows_the_pointer) {
    show(level_index_menu, {0.0f, 2.5f, -8.0f}, -0.3f, -0.2f);
    const int w = fb_width();
    const int h = fb_height();
    // The pointer is at x = 160 of 800, the same column as the w / 5 sampled below, so the two
    // fractions have to change together.
    mouse = {static_cast<float>(w) * 0.2f, static_cast<float>(h) * 0.6f};
    const std::vector<float> left = render_scene();
    mouse = {static_cast<float>(w) * 0.8f, static_cast<float>(h) * 0.6f};
    const std::vector<float> right = render_scene();
    // Cursor rows count from the top, image rows from the bottom.
    const int row = h - static_cast<int>(static_cast<float>(h) * 0.6f);
    // Both means cover the same 20 x 20 pixels around column 160 and row 480 - 288 = 192, so
    // scenery that is bright by itself cannot pass the test; the brightness has to follow the
    // pointer.
    const rgb left_when_left = mean(left, w / 5 - 10, row - 10, w / 5 + 10, row + 10);
    const rgb left_when_right = mean(right, w / 5 - 10, row - 10, w / 5 + 10, row + 10);
    EXPECT_GT(luminance(left_when_left), luminance(left_when_right) * 1.5);
}

TEST_F(render_frame, the_post_pass_is_clean_without_noise_and_static_with_it) {
    show(level_index_menu, {0.0f, 2.5f, -8.0f}, -0.3f, -0.2f);
    const screen_target target = screen_target_create();
    noise_strength = 0.0f;
    const std::vector<float> clean_a = render_frame_into(target);
    const std::vector<float> clean_b = render_frame_into(target);
    noise_strength = 1.0f;
    const std::vector<float> noisy = render_frame_into(target);
    // The strength is a global that outlives this test, so it goes back to none.
    noise_strength = 0.0f;
    const int w = fb_width();
    const int h = fb_height();
    // Away from the menu's overlay boxes, a still picture stays still...
    EXPECT_LT(difference(clean_a, clean_b, 0, h / 3, w / 10, h * 2 / 3), 0.02);
    // ...and full noise hides it under static whose neighbouring pixels disagree.
    EXPECT_GT(difference(clean_a, noisy, 0, h / 3, w / 10, h * 2 / 3), 0.3);
    // Looks at the red channel along the middle row: 79 pairs of neighbours at width 800. An even
    // tint would pass the difference check above but give almost nothing here.
    double neighbour = 0.0;
    for (int x = 1; x < w / 10; x++) {
        const size_t i = (static_cast<size_t>(h / 2) * w + x) * 4;
        neighbour += std::fabs(noisy[i] - noisy[i - 4]);
    }
    EXPECT_GT(neighbour / (w / 10 - 1), 0.15);
    // The post pass writes displayable values.
    for (float v : clean_a) {
        ASSERT_GE(v, 0.0f);
        ASSERT_LE(v, 1.0f);
    }
}

TEST_F(render_frame, post_uniforms_the_shader_lacks_are_skipped_without_error) {
    show(level_index_menu, {0.0f, 2.5f, -8.0f}, -0.3f, -0.2f);
    // This shader has just its sampler, so the other post uniforms have no location in the
    // program. OpenGL silently ignores a uniform set at location -1.
    const uint32_t bare = shader_create(
        "#version 150\nuniform sampler2D s;\nout vec4 c;\nvoid main() { c = texelFetch(s, ivec2(gl_FragCoord.xy), 0); }\n",
        GL_FRAGMENT_SHADER);
    program_post = program_create(program_post_vp, bare, shader_none);
    // Clears errors from building the program, so the check at the end sees just those of the
    // frame.
    check_gl_drain();
    graphics_start_frame();
    graphics_render();
    graphics_end_frame();
    EXPECT_EQ(check_gl(), 0u);
}

// ---- statistics and window callbacks ------------------------------------------------------------

TEST_F(render_frame, statistics_start_from_the_program_clock_and_keep_a_truncated_mean) {
    // These hold only before the first frame has been drawn. The minimum starts at the largest
    // value so that the first frame always replaces it.
    EXPECT_EQ(frame, 0u);
    EXPECT_EQ(frame_min, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(frame_max, 0u);
    // With the last time stamp at 0, the first frame time equals the clock itself, which is why
    // frame_time and frame_last agree below.
    frame_last = 0;
    show(level_index_menu, {0.0f, 2.5f, -8.0f}, -0.3f, -0.2f);
    graphics_start_frame();
    graphics_render();
    graphics_end_frame();
    // The first frame spans everything since the clock was reset.
    EXPECT_EQ(frame, 1u);
    EXPECT_GT(frame_time, 0u);
    EXPECT_EQ(frame_time, frame_last);
    EXPECT_EQ(frame_min, frame_time);
    EXPECT_EQ(frame_max, frame_time);
    EXPECT_EQ(frame_avg, frame_time);
    // Saved now, because the next frame overwrites frame_time.
    const uint64_t first = frame_time;
    graphics_start_frame();
    graphics_render();
    graphics_end_frame();
    const uint64_t second = frame_time;
    EXPECT_EQ(frame, 2u);
    // frame_last is a point on the clock and not a duration, so it has advanced by both frame
    // times since 0.
    EXPECT_EQ(frame_last, first + second);
    EXPECT_EQ(frame_min, std::min(first, second));
    EXPECT_EQ(frame_max, std::max(first, second));
    // Integer division drops the remainder: frames of 5 and 8 would average 6.
    EXPECT_EQ(frame_avg, (first + second) / 2);
}

TEST_F(render_frame, the_window_has_the_fixed_size_and_callbacks_print_their_lines) {
    EXPECT_EQ(gsettings.size.x, 800.0f);
    EXPECT_EQ(gsettings.size.y, 480.0f);
    EXPECT_EQ(fb_width(), 800);
    EXPECT_EQ(fb_height(), 480);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // Elements 2 and 3 are the width and the height; the first two are the origin.
    EXPECT_EQ(viewport[2], 800);
    EXPECT_EQ(viewport[3], 480);
    // Empties the buffer first, so that earlier output does not end up in the captured text.
    fflush(stdout);
    testing::internal::CaptureStdout();
    window_reshape(gsettings.window, 10, 10);
    glfw_error_callback(65544, "something failed");
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Did you just resize an unresizable window? Are you magic?\nGLFW error 65544: 'something failed'.\n");
    // The callback was given 10 x 10, yet the stored size must stay as it was: it prints its line
    // and does not take over the new size.
    EXPECT_EQ(gsettings.framebuffer_size.x, 800.0f);
}

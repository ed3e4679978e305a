// tests/unit/lab_text_test.cpp -- the level lab's words without a window: its command line, the pose
// line and how it reads back, compiler logs turned into the author's files and lines, and what the
// lab's layer writes over the picture
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/camera.h"
#include "game/loop.h"
#include "lab/lab.h"
#include "lab/lab_build.h"
#include "lab/lab_pose.h"
#include "render/canvas.h"
#include "render/graphics.h"
#include "tests/support/test_support.h"

namespace {

// Checks the level lab's text handling by feeding fixed inputs to its functions and comparing
// whole strings. Command lines, pose lines and shader logs go through plain table-driven cases
// that need no canvas. The overlay tests share a fixture that starts a recording canvas once, puts
// the lab's globals into a known state before each test, draws one frame and reads back the texts
// it recorded. A test therefore changes only the globals it is about, and sets them before it
// draws.
TEST(lab_arguments, a_scene_path_and_an_optional_course_number) {
    struct call {
        std::vector<const char*> argv;
        bool accepted;
        const char* scene;
        int32_t course;
    };
    // The course defaults to -1 when it is not given, and 0 and 4 pass while -1 and 5 are refused.
    // "1x" and "" show that the whole argument has to be a number. In refused rows the scene and
    // course columns are placeholders and are not compared.
    const std::vector<call> calls = {
        {{"vantor-lab", "a.glsl"}, true, "a.glsl", -1},
        {{"vantor-lab", "../src_gl3/scenes/tutorial.glsl", "--course", "0"},
         true,
         "../src_gl3/scenes/tutorial.glsl",
         0},
        {{"vantor-lab", "--course", "4", "b.glsl"}, true, "b.glsl", 4},
        {{"vantor-lab"}, false, "", -1},
        {{"vantor-lab", "a.glsl", "b.glsl"}, false, "", -1},
        {{"vantor-lab", "a.glsl", "--course"}, false, "", -1},
        {{"vantor-lab", "a.glsl", "--course", "5"}, false, "", -1},
        {{"vantor-lab", "a.glsl", "--course", "-1"}, false, "", -1},
        {{"vantor-lab", "a.glsl", "--course", "1x"}, false, "", -1},
        {{"vantor-lab", "a.glsl", "--course", ""}, false, "", -1},
        {{"vantor-lab", "a.glsl", "--fly"}, false, "", -1},
    };
    for (const call& c : calls) {
        std::string line;
        for (const char* a : c.argv)
            line += std::string(a) + " ";
        SCOPED_TRACE(line);
        // Both values differ from anything an accepted row expects, so the parser has to write
        // both fields: for "a.glsl" alone, -7 must become -1.
        lab_options options = {"unchanged", -7};
        // The vector holds no null after its last argument, so the parser has to stop at the count
        // it is given.
        ASSERT_EQ(lab_parse_arguments(static_cast<int>(c.argv.size()), c.argv.data(), &options), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(options.scene_path, c.scene);
            EXPECT_EQ(options.course, c.course);
        } else {
            EXPECT_EQ(options.scene_path, "unchanged") << "nothing is taken from a refused command line";
        }
    }
}

TEST(lab_pose_line, is_float_literals_that_read_back_exactly) {
    // Values that short decimal output would damage: 0.1f has no exact binary form, 3.1415927f
    // needs all eight digits, and 1.0e-7f, 3.0e-38f and 1.0e10f span a wide range of exponents.
    const std::vector<lab_pose> poses = {
        {{0.0f, 2.0f, -12.0f}, 0.0f, 0.0f},
        {{0.1f, -0.2f, 1.0e-7f}, 3.1415927f, -1.5707964f},
        {{123456.79f, -49.999f, 3.0e-38f}, -0.0f, 1.0e10f},
    };
    for (const lab_pose& p : poses) {
        const std::string line = lab_pose_line(p);
        SCOPED_TRACE(line);
        lab_pose read = {};
        ASSERT_TRUE(lab_pose_parse(line.c_str(), &read));
        // Exact equality on purpose: a pose copied out of the lab and read in again must not
        // drift, not even in the last bit.
        EXPECT_EQ(read.position.x, p.position.x);
        EXPECT_EQ(read.position.y, p.position.y);
        EXPECT_EQ(read.position.z, p.position.z);
        EXPECT_EQ(read.yaw, p.yaw);
        EXPECT_EQ(read.pitch, p.pitch);
        // Every number is a C++ float literal: digits with a point or an exponent, then f.
        size_t numbers = 0;
        // Each f closes one literal, which begins after the nearest brace or space before it. In
        // "{0.0f, 2.0f" the first f is at index 4 and the brace at 0, so the number is characters
        // 1 to 3, "0.0".
        for (size_t at = line.find('f'); at != std::string::npos; at = line.find('f', at + 1)) {
            const size_t start = line.find_last_of("{ ", at) + 1;
            const std::string number = line.substr(start, at - start);
            // Without a point or exponent the text would be something like 2f, which C++ does not
            // accept as a literal.
            EXPECT_NE(number.find_first_of(".e"), std::string::npos) << number;
            numbers++;
        }
        EXPECT_EQ(numbers, 5u);
    }
    // Pins the exact layout: the braces around the position, one space after each comma, the comma
    // at the end, and no padding digits.
    EXPECT_EQ(lab_pose_line({{0.0f, 2.0f, -12.0f}, 0.25f, -0.5f}), "{0.0f, 2.0f, -12.0f}, 0.25f, -0.5f,");
}

TEST(lab_pose_line, reads_only_a_whole_pose) {
    struct text {
        const char* line;
        bool accepted;
    };
    // Spacing and the final comma are free, but the braces and exactly five numbers are required:
    // a missing angle or a sixth number refuses the line.
    const std::vector<text> texts = {
        {"{1.0f, 2.0f, 3.0f}, 0.5f, -0.5f,", true}, {"  {1.0f,2.0f,3.0f},0.5f,-0.5f  \n", true},
        {"{1.0f, 2.0f, 3.0f}, 0.5f, -0.5f", true},  {"{1.0f, 2.0f, 3.0f}", false},
        {"{1.0f, 2.0f, 3.0f}, 0.5f,", false},       {"{1.0f, 2.0f, 3.0f}, 0.5f, -0.5f, 7.0f", false},
        {"1.0f, 2.0f, 3.0f, 0.5f, -0.5f,", false},  {"", false},
    };
    for (const text& t : texts) {
        SCOPED_TRACE(t.line);
        lab_pose read = {};
        EXPECT_EQ(lab_pose_parse(t.line, &read), t.accepted);
    }
}

TEST(lab_build_log, names_the_file_and_line_each_error_lies_in) {
    // Three files joined: a header of 3 lines, the author's scene from line 4, a kernel from line 20.
    const std::vector<lab_part> parts = {
        {"../src_gl3/header.glsl", 1}, {"my/level.glsl", 4}, {"../src_gl3/kernel.glsl", 20}};
    const std::string log = "0:2(5): error: in the header\n"
                            "0:4(1): error: first line of the scene\n"
                            "0:10(12): error: `no_such_shape' undeclared\n"
                            "0:19(3): warning: last line of the scene\n"
                            "0:20(1): error: first line of the kernel\n"
                            "\n"
                            "error: a line of its own\n";
    const std::vector<std::string> expected = {
        "../src_gl3/header.glsl:2:5: error: in the header",
        "my/level.glsl:1:1: error: first line of the scene",
        "my/level.glsl:7:12: error: `no_such_shape' undeclared",
        "my/level.glsl:16:3: warning: last line of the scene",
        "../src_gl3/kernel.glsl:1:1: error: first line of the kernel",
        "error: a line of its own",
    };
    EXPECT_EQ(lab_build_map_log(log, parts), expected);
}

// ---- the lab's layer ----------------------------------------------------------------------------

class lab_layer : public testing::Test {
  protected:
    // One canvas serves the whole suite, since each call of texts() opens and closes a frame of
    // its own.
    static void SetUpTestSuite() {
        canvas_init_recording((test_source_dir() + "/res/Roboto-Regular.ttf").c_str());
    }
    static void TearDownTestSuite() { canvas_shutdown(); }
    // These globals outlive a test, so what one test leaves behind would show up in the next one's
    // overlay. lab_help_shown is not set here; each test sets it before its first frame.
    void SetUp() override {
        tov_timer_reset(&timer);
        gsettings.framebuffer_size = {800.0f, 480.0f};
        lab_settings = {"my/level.glsl", -1};
        lab_level = level{};
        lab_errors.clear();
        lab_markers.clear();
        lab_check = lab_agreement{};
        lab_last_pose_line.clear();
        lab_last_lap_micros = 0;
        // 13.0 / 4.0 is 3.25, an exact tie in binary, which the overlay is expected to print as
        // 3.2.
        lab_floor_ms = 4.0;
        lab_frame_ms = 13.0;
        gcamera = {{0.0f, 0.0f, 0.0f}, 0.0f, 0.0f, 0.0f, 0.0f};
    }

    // Draws one overlay frame and returns its texts in drawing order. The record is read before
    // the frame ends, and the strings are copies that stay valid afterwards.
    std::vector<std::string> texts() const {
        canvas_begin_frame(800.0f, 480.0f);
        lab_overlay(800.0f, 480.0f);
        std::vector<std::string> drawn;
        for (const canvas_item& item : canvas_recorded()) {
            if (item.kind == canvas_item_text)
                drawn.push_back(item.text);
        }
        canvas_end_frame();
        return drawn;
    }

    // Matches a whole text, not a part of one, so spacing and digits count too.
    static bool has(const std::vector<std::string>& drawn, const std::string& text) {
        return std::find(drawn.begin(), drawn.end(), text) != drawn.end();
    }
};

TEST_F(lab_layer, shows_the_frame_time_against_the_floor_always_and_the_help_while_asked) {
    lab_help_shown = true;
    std::vector<std::string> drawn = texts();
    EXPECT_TRUE(has(drawn, "my/level.glsl   frame 3.2 x floor (13.0 ms)"));
    EXPECT_EQ(drawn.size(), 3u) << "two help lines and the figure";
    lab_help_shown = false;
    drawn = texts();
    // Comparing the full list also proves that no check, lap or pose line appears while there is
    // nothing to tell.
    EXPECT_EQ(drawn, std::vector<std::string>{"my/level.glsl   frame 3.2 x floor (13.0 ms)"});
}

TEST_F(lab_layer, writes_every_build_error_over_the_picture_until_a_build_succeeds) {
    lab_help_shown = false;
    lab_errors = {"my/level.glsl:7:23: error: `no_such_shape' undeclared",
                  "Cannot read ../src_gl3/sdf.glsl: the file is missing"};
    std::vector<std::string> drawn = texts();
    for (const std::string& e : lab_errors)
        EXPECT_TRUE(has(drawn, e)) << e;
    // With 20 errors in a frame 480 high, 14 are listed and the last line counts the other 20 - 14
    // = 6.
    lab_errors.assign(20, "my/level.glsl:7:1: error: again");
    drawn = texts();
    EXPECT_TRUE(has(drawn, "... and 6 more"));
    lab_errors.clear();
    // Only the frame time is left, as the help is off.
    EXPECT_EQ(texts().size(), 1u);
}

TEST_F(lab_layer, tells_the_check_the_lap_and_the_last_pose_line) {
    lab_help_shown = false;
    lab_check.done = true;
    // 99.79 % is rounded to one decimal, giving 99.8.
    lab_check.share = 0.9979;
    const vector3 markers[] = {{0.0f, 0.0f, 5.0f}, {0.0f, 0.0f, 10.0f}};
    lab_markers.assign(std::begin(markers), std::end(markers));
    // The checkpoint index counts from 0 and the overlay from 1, so index 1 of two markers reads
    // "2 of 2".
    lab_level.current_checkpoint = 1;
    lab_lap_running = true;
    // 12,345,678 microseconds are 12.345678 s. The milliseconds are cut off, not rounded, so 345
    // is expected and not 346.
    lab_last_lap_micros = 12345678;
    lab_last_pose_line = "{0.0f, 2.0f, -12.0f}, 0.0f, 0.0f,";
    const std::vector<std::string> drawn = texts();
    EXPECT_TRUE(has(drawn, "Picture vs physics: 99.8 % agree"));
    EXPECT_TRUE(has(drawn, "Marker 2 of 2"));
    EXPECT_TRUE(has(drawn, "Last lap 00:12:345"));
    EXPECT_TRUE(has(drawn, "P: {0.0f, 2.0f, -12.0f}, 0.0f, 0.0f,"));
}

} // namespace

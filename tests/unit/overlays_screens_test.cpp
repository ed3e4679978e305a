// tests/unit/overlays_screens_test.cpp -- every overlay screen drawn exactly as its layout table says
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "courses/courses.h"
#include "game/best_run.h"
#include "game/camera.h"
#include "game/course_list.h"
#include "game/input.h"
#include "game/levels.h"
#include "game/loop.h"
#include "game/transitions.h"
#include "net/network.h"
#include "physics/physics.h"
#include "render/canvas.h"
#include "render/graphics.h"
#include "render/overlays.h"
#include "tests/support/test_support.h"

// ---- expected items, written as one line each so a mismatch shows as a readable diff ------------

constexpr canvas_color panel = {64, 64, 64, 128};
// Every colour here gives red, green, blue and then alpha.
constexpr canvas_color black = {0, 0, 0, 128};
constexpr canvas_color red = {128, 0, 0, 128};
constexpr canvas_color hud_red = {204, 0, 0, 128}; // level colour (1, 0, 0) at 80 %, alpha 128
constexpr canvas_color debug_text = {0, 0, 0, 192};
// The split uses this colour for a negative or zero difference, and the results screen uses it for
// "New personal best". The other colour is for a positive difference only.
constexpr canvas_color ahead = {0, 200, 0, 200};
constexpr canvas_color behind = {220, 0, 0, 200};
// Each alignment joins one horizontal and one vertical flag, so align_text prints this one as
// "right|bottom".
constexpr int32_t right_bottom = canvas_align_right | canvas_align_bottom;
constexpr int32_t left_bottom = canvas_align_left | canvas_align_bottom;
constexpr int32_t centre_bottom = canvas_align_center | canvas_align_bottom;
constexpr int32_t centre_middle = canvas_align_center | canvas_align_middle;
constexpr int32_t left_middle = canvas_align_left | canvas_align_middle;
constexpr int32_t right_middle = canvas_align_right | canvas_align_middle;
constexpr int32_t left_top = canvas_align_left | canvas_align_top;
constexpr int32_t centre_top = canvas_align_center | canvas_align_top;
constexpr int32_t right_top = canvas_align_right | canvas_align_top;

// Channels are printed as whole decimal numbers, so a colour that is off by one shows as a
// different line.
static std::string color_text(canvas_color c) {
    char text[64];
    std::snprintf(text, sizeof text, "rgba(%d,%d,%d,%d)", c.r, c.g, c.b, c.a);
    return text;
}

// Each flag is tested on its own and in a fixed order, so the order in which flags were joined
// does not matter. A value with two horizontal flags would print both words and fail the
// comparison instead of hiding one.
static std::string align_text(int32_t align) {
    std::string text;
    if (align & canvas_align_left) text += "left";
    if (align & canvas_align_center) text += "centre";
    if (align & canvas_align_right) text += "right";
    if (align & canvas_align_top) text += "|top";
    if (align & canvas_align_middle) text += "|middle";
    if (align & canvas_align_bottom) text += "|bottom";
    if (align & canvas_align_baseline) text += "|baseline";
    return text;
}

// Expected and recorded boxes both pass through this function, so they can differ only in their
// values. %g drops trailing zeros (600.0 becomes "600") and keeps six significant digits, so a
// smaller difference than that would not be noticed.
static std::string rect(float x, float y, float w, float h, canvas_color c) {
    char text[128];
    std::snprintf(text, sizeof text, "rect %g %g %g %g ", x, y, w, h);
    return text + color_text(c);
}

static std::string rounded(float x, float y, float w, float h, float r, canvas_color c) {
    char text[128];
    std::snprintf(text, sizeof text, "rounded %g %g %g %g r%g ", x, y, w, h, r);
    return text + color_text(c);
}

// Only the numbers and the alignment go through the fixed buffer. The drawn string is appended
// afterwards as a std::string, so a long hint or name cannot be cut off here.
static std::string text(float x, float y, float size, int32_t align, canvas_color c, const std::string& s) {
    char head[128];
    std::snprintf(head, sizeof head, "text @%g,%g size %g %s ", x, y, size, align_text(align).c_str());
    return head + color_text(c) + " \"" + s + "\"";
}

// Turns recorded items into lines in drawing order, so comparing the lists also checks what lies
// over what. Texts are described by anchor, size and alignment, not by their measured box, so the
// expected lines do not depend on glyph widths. Any kind that is not one of the two boxes is taken
// to be text.
static std::vector<std::string> describe(const std::vector<canvas_item>& items) {
    std::vector<std::string> lines;
    for (const canvas_item& i : items) {
        if (i.kind == canvas_item_rect) lines.push_back(rect(i.x, i.y, i.w, i.h, i.color));
        else if (i.kind == canvas_item_rounded_rect) lines.push_back(rounded(i.x, i.y, i.w, i.h, i.radius, i.color));
        else lines.push_back(text(i.anchor_x, i.anchor_y, i.size, i.align, i.color, i.text));
    }
    return lines;
}

// ---- the world the overlays read ---------------------------------------------------------------

static level test_level;

// Puts the globals used by the menu, HUD and results screens into a known state. Call it first and
// change single values afterwards, because it overwrites colour, time, energy, scores and pointer.
// It leaves the camera, speeds, ray distances and frame statistics alone; set_debug_values sets
// those.
static void reset_world(uint32_t index, uint32_t checkpoint_count) {
    test_level = level{};
    test_level.index = index;
    test_level.color = {1.0f, 0.0f, 0.0f};
    test_level.checkpoint_count = checkpoint_count;
    // The level has static storage, so this pointer stays valid between tests, and a test can edit
    // test_level after the reset and have the overlays see the change.
    current_level = &test_level;
    gsettings.framebuffer_size = {800.0f, 480.0f};
    show_debug = 0;
    level_time = 0;
    player_energy = 1.0f;
    last_level = 0;
    last_time = {};
    // Cleared entries have empty names. With no named first entry the results screen shows "Unable
    // to fetch highscores" instead of rows.
    last_scores = {};
    player_nickname = "player";
    // A cleared split has no frames left, so the HUD tests start with just the timer and the
    // energy.
    best_run_shown = {};
    best_run_last_result = {};
    level_practice_run = false;
    last_practice = false;
    course_list_shown = false;
    course_list_best_millis = {};
    mouse = {300.6f, 150.2f}; // the menu's pointer covers the pixel (300, 150)
}

// Draws one frame and returns its lines. Some tests call this twice and expect the second list to
// hold the second frame alone, so they rely on the recording starting afresh with each
// graphics_overlays call.
static std::vector<std::string> draw() {
    graphics_overlays();
    return describe(canvas_recorded());
}

// The recording canvas and its font are opened once for the whole suite, while the world is reset
// before each test. The canvas must be open before the first draw, and the font must load or the
// texts would be missing from the recorded items.
class overlay_screens : public ::testing::Test {
protected:
    static void SetUpTestSuite() { canvas_init_recording((test_source_dir() + "/res/Roboto-Regular.ttf").c_str()); }
    static void TearDownTestSuite() { canvas_shutdown(); }
    // Tests that do not call reset_world themselves, such as the pointer, course list and credit
    // tests, draw this main menu.
    void SetUp() override { reset_world(level_index_menu, 0); }
};

// ---- level HUD -----------------------------------------------------------------------------------

struct hud_case {
    // Goes to SCOPED_TRACE, so a failure inside the loop says which case it came from.
    const char* name;
    uint32_t index;
    uint64_t time;  // microseconds
    // A fraction of full energy, shown as a percentage padded to two places: 0.5 gives "50", 0.04
    // gives " 4" with a leading space, and 1.0 gives "100".
    float energy;
    vector3 color;  // the level's colour
    std::vector<std::string> expected;
};

// Times are cut down to whole milliseconds, never rounded: 61234567 microseconds is 61234 ms,
// shown as 01:01:234, and 59999999 stays at 00:59:999 instead of becoming a minute. Minutes are
// not carried into hours, so 3600 seconds shows as 60:00:000. Each colour channel is multiplied by
// 0.8 x 255, so 0.5, 1.0 and 0.25 become 102, 204 and 51.
TEST_F(overlay_screens, hud_shows_timer_and_energy) {
    const std::vector<hud_case> cases = {
        {"a minute and a bit", 3, 61234567, 0.5f, {1, 0, 0},
         {rect(600, 400, 180, 60, panel), text(760, 451, 42, right_bottom, hud_red, "01:01:234"),
          rect(20, 400, 180, 60, panel), text(26, 451, 42, left_bottom, hud_red, "Energy: 50")}},
        {"an hour stays in minutes", 3, 3600000000u, 0.04f, {1, 0, 0},
         {rect(600, 400, 180, 60, panel), text(760, 451, 42, right_bottom, hud_red, "60:00:000"),
          rect(20, 400, 180, 60, panel), text(26, 451, 42, left_bottom, hud_red, "Energy:  4")}},
        {"full energy, mixed colour", 4, 0, 1.0f, {0.5f, 1.0f, 0.25f},
         {rect(600, 400, 180, 60, panel), text(760, 451, 42, right_bottom, {102, 204, 51, 128}, "00:00:000"),
          rect(20, 400, 180, 60, panel), text(26, 451, 42, left_bottom, {102, 204, 51, 128}, "Energy: 100")}},
        // 1.3 x 0.8 x 255 = 265.2: truncated to 265, of which the low 8 bits are 9.
        {"an over-bright channel keeps its low 8 bits", 5, 999, 0.0f, {1.3f, 0.0f, 0.0f},
         {rect(600, 400, 180, 60, panel), text(760, 451, 42, right_bottom, {9, 0, 0, 128}, "00:00:000"),
          rect(20, 400, 180, 60, panel), text(26, 451, 42, left_bottom, {9, 0, 0, 128}, "Energy:  0")}},
        // A level with checkpoints shows the HUD whatever its index.
        {"the menu's index with checkpoints", 0, 1000, 0.5f, {1, 0, 0},
         {rect(600, 400, 180, 60, panel), text(760, 451, 42, right_bottom, hud_red, "00:00:001"),
          rect(20, 400, 180, 60, panel), text(26, 451, 42, left_bottom, hud_red, "Energy: 50")}},
        {"the results screen's index with checkpoints", 1, 59999999, 0.5f, {1, 0, 0},
         {rect(600, 400, 180, 60, panel), text(760, 451, 42, right_bottom, hud_red, "00:59:999"),
          rect(20, 400, 180, 60, panel), text(26, 451, 42, left_bottom, hud_red, "Energy: 50")}},
    };
    for (const hud_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The non-zero checkpoint count brings up the HUD, even for the indices of the menu and
        // the results screen. The reset comes before the assignments below because it would
        // overwrite them.
        reset_world(c.index, 2);
        test_level.color = c.color;
        level_time = c.time;
        player_energy = c.energy;
        EXPECT_EQ(draw(), c.expected);
    }
}

TEST_F(overlay_screens, tutorial_hud_adds_the_hint_of_the_next_checkpoint) {
    // The position in this array is the value of current_checkpoint at which the hint is expected,
    // so the order matters.
    const char* hints[] = {
        "Use WASD, IJKL or Arrow keys to run.",
        "Use SPACE or Left Mouse Button to jump.",
        "Run along (or jump into) a wall to wallrun.",
        "Jump while wallrunning to jump off the wall.",
        "Use RMB to aim, then use SPACE or LMB to teleport for up to 50 energy.",
    };
    for (uint32_t checkpoint = 0; checkpoint < 5; checkpoint++) {
        SCOPED_TRACE(checkpoint);
        reset_world(level_index_tutorial, 5);
        test_level.current_checkpoint = checkpoint;
        level_time = 61234567;
        player_energy = 0.5f;
        // The hint box has the same size for every hint. It is centred on the 800 wide frame, (800
        // - 394) / 2 = 203, and its top is 32 above the bottom edge, 480 - 32 = 448.
        const std::vector<std::string> expected = {
            rect(600, 400, 180, 60, panel), text(760, 451, 42, right_bottom, hud_red, "01:01:234"),
            rect(20, 400, 180, 60, panel), text(26, 451, 42, left_bottom, hud_red, "Energy: 50"),
            rounded(203, 448, 394, 24, 2, panel), text(400, 468, 16, centre_bottom, red, hints[checkpoint]),
        };
        EXPECT_EQ(draw(), expected);
    }
}

// The practice mark sits in its own box between the energy's and the timer's, in the HUD's colour.
TEST_F(overlay_screens, hud_marks_a_practice_run_beside_the_timer) {
    // Index 3 is an ordinary level, so no tutorial hint is mixed into the items compared below.
    reset_world(3, 4);
    level_time = 1500000;
    // The same world is drawn first without the mark, so the comparison shows that the practice
    // flag only appends items and leaves the timer and energy as they were.
    const std::vector<std::string> ranked = draw();
    level_practice_run = true;
    std::vector<std::string> expected = ranked;
    // The energy's box ends at 200 and the timer's begins at 600, so this one, from 440 to 590,
    // stays clear of both. The text is anchored at its middle: 440 + 75 and 400 + 30.
    expected.push_back(rect(440, 400, 150, 60, panel));
    expected.push_back(text(515, 430, 30, centre_middle, hud_red, "PRACTICE"));
    EXPECT_EQ(draw(), expected);
}

// The timer keeps its distance from the right and bottom edges (1000 - 200 = 800, 600 - 80 = 520),
// the energy stays 20 from the left, and the hint stays centred on the width. The default 800 x
// 480 frame alone could not tell these rules from fixed positions.
TEST_F(overlay_screens, hud_follows_the_framebuffer_size) {
    reset_world(level_index_tutorial, 5);
    gsettings.framebuffer_size = {1000.0f, 600.0f};
    const std::vector<std::string> expected = {
        rect(800, 520, 180, 60, panel), text(960, 571, 42, right_bottom, hud_red, "00:00:000"),
        rect(20, 520, 180, 60, panel), text(26, 571, 42, left_bottom, hud_red, "Energy: 100"),
        rounded(303, 568, 394, 24, 2, panel),
        text(500, 588, 16, centre_bottom, red, "Use WASD, IJKL or Arrow keys to run."),
    };
    EXPECT_EQ(draw(), expected);
}

// The split to the personal best: its own box and text just above the timer, for as long as it shows.
struct split_case {
    const char* name;
    // Run time minus best time, so a negative value means the run is faster than the best.
    int64_t delta_millis;
    // The split is drawn while this is above zero: 1 still shows it and 0 hides it, whatever the
    // difference is.
    uint32_t frames_left;
    std::vector<std::string> split; // the items added after the energy
};

// The split is written in seconds with three decimals and is not broken into minutes, so 61234 ms
// shows as "+61.234". Zero gets no sign and takes the colour for being ahead.
TEST_F(overlay_screens, hud_shows_the_split_above_the_timer) {
    const std::vector<split_case> cases = {
        {"ahead", -412, 120, {rect(600, 350, 180, 44, panel), text(760, 392, 36, right_bottom, ahead, "-0.412")}},
        {"behind", 300, 1, {rect(600, 350, 180, 44, panel), text(760, 392, 36, right_bottom, behind, "+0.300")}},
        {"level with the best", 0, 7, {rect(600, 350, 180, 44, panel), text(760, 392, 36, right_bottom, ahead, "0.000")}},
        {"a minute behind", 61234, 60,
         {rect(600, 350, 180, 44, panel), text(760, 392, 36, right_bottom, behind, "+61.234")}},
        {"its time is up", -412, 0, {}},
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_world(3, 2);
        best_run_shown = {c.delta_millis, c.frames_left};
        std::vector<std::string> expected = {
            rect(600, 400, 180, 60, panel), text(760, 451, 42, right_bottom, hud_red, "00:00:000"),
            rect(20, 400, 180, 60, panel), text(26, 451, 42, left_bottom, hud_red, "Energy: 100")};
        // For the case whose time is up this adds nothing, so the plain HUD is expected.
        expected.insert(expected.end(), c.split.begin(), c.split.end());
        EXPECT_EQ(draw(), expected);
    }

    // In the tutorial it comes before the hint line.
    reset_world(level_index_tutorial, 5);
    // One millisecond ahead has zero whole seconds, so the minus sign must come from the
    // difference itself and not from its seconds part: the text is "-0.001", not "0.001".
    best_run_shown = {-1, 120};
    const std::vector<std::string> expected = {
        rect(600, 400, 180, 60, panel), text(760, 451, 42, right_bottom, hud_red, "00:00:000"),
        rect(20, 400, 180, 60, panel), text(26, 451, 42, left_bottom, hud_red, "Energy: 100"),
        rect(600, 350, 180, 44, panel), text(760, 392, 36, right_bottom, ahead, "-0.001"),
        rounded(203, 448, 394, 24, 2, panel),
        text(400, 468, 16, centre_bottom, red, "Use WASD, IJKL or Arrow keys to run."),
    };
    EXPECT_EQ(draw(), expected);
}

// ---- results screen ------------------------------------------------------------------------------

static score_entry entry(uint64_t time_ms, const char* name) {
    // Zeroing the entry first ends any shorter name with zero bytes, since the copy below does not
    // write a terminator. It also clears the course number.
    score_entry e{};
    e.time_ms = time_ms;
    std::memcpy(e.name, name, strnlen(name, sizeof e.name)); // fills the field when the name is that long
    return e;
}

// Builds the results screen in drawing order: the table's panel and three headings, then the rows,
// then the continue box and its text. With a single message in place of the rows this makes seven
// items, so whatever is added for the personal best starts at position 7.
static std::vector<std::string> results_frame(const std::string& heading, const std::string& run_time,
                                              const std::vector<std::string>& rows) {
    std::vector<std::string> lines = {
        rounded(410, 20, 300, 440, 2, panel),
        text(560, 50, 36, centre_middle, black, heading),
        text(560, 90, 36, centre_middle, red, run_time),
        text(560, 130, 36, centre_middle, black, "Highscores"),
    };
    lines.insert(lines.end(), rows.begin(), rows.end());
    lines.push_back(rounded(130, 428, 220, 32, 2, panel));
    lines.push_back(text(240, 456, 24, centre_bottom, red, "Press any key to continue"));
    return lines;
}

// One table row makes two texts: rank and time on the left, name on the right. The index counts
// from 0 but the rank from 1, and rows are 30 apart: index 0 is at 170 and the tenth row, index 9,
// at 440, still inside the panel that ends at 460. The tab after the rank is part of the drawn
// string.
static std::vector<std::string> row(int32_t i, canvas_color c, const std::string& time, const std::string& name) {
    const float y = 170.0f + 30.0f * static_cast<float>(i);
    return {text(430, y, 24, left_middle, c, std::to_string(i + 1) + ".\t" + time),
            text(690, y, 24, right_middle, c, name)};
}

// Joins rows of two lines each into the flat list that results_frame takes.
static std::vector<std::string> rows(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const std::vector<std::string>& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct results_case {
    const char* name;
    // Selects the heading: 0 gives "Tutorial", and the other cases expect the name found by
    // course_find.
    int32_t last_level;
    uint64_t last_ms;   // the finished run's time
    // May be shorter than the table. The entries that are not given stay empty from the reset and
    // end the table, and an empty list stands for a failed fetch.
    std::vector<score_entry> scores;
    std::vector<std::string> expected;
};

TEST_F(overlay_screens, results_screen_shows_the_run_and_the_table) {
    // These 31 characters still leave room for a terminator in the 32-byte field, but are one more
    // than the screen shows, so only the limit on display is tested here.
    const std::string name31 = "abcdefghijklmnopqrstuvwxyz01234";
    const std::vector<results_case> cases = {
        {"the table could not be fetched", 0, 61234, {},
         results_frame("Tutorial", "01:01:234", {text(560, 170, 24, centre_middle, black, "Unable to fetch highscores")})},
        {"three rows, then an empty name ends the table", 0, 90000,
         {entry(61234, "alice"), entry(75000, "bob"), entry(3600000, "carol"), entry(0, ""), entry(99, "dave")},
         results_frame("Tutorial", "01:30:000",
                       rows({row(0, black, "01:01:234", "alice"), row(1, black, "01:15:000", "bob"),
                             row(2, black, "60:00:000", "carol")}))},
        {"a long name shows its first 30 characters", 0, 1,
         {entry(5, name31.c_str())},
         results_frame("Tutorial", "00:00:001", row(0, black, "00:00:005", name31.substr(0, 30)))},
        {"the player's own row is red only when time and name both match", 0, 61234,
         {entry(61234, "other"), entry(61234, "player"), entry(61235, "player"), entry(61234, "player2")},
         results_frame("Tutorial", "01:01:234",
                       rows({row(0, black, "01:01:234", "other"), row(1, red, "01:01:234", "player"),
                             row(2, black, "01:01:235", "player"), row(3, black, "01:01:234", "player2")}))},
        {"course 1 reads its name", 1, 0, {}, results_frame(course_find(1)->name, "00:00:000",
                                                            {text(560, 170, 24, centre_middle, black, "Unable to fetch highscores")})},
        {"course 4 reads its name", 4, 0, {}, results_frame(course_find(4)->name, "00:00:000",
                                                            {text(560, 170, 24, centre_middle, black, "Unable to fetch highscores")})},
    };
    for (const results_case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_world(level_index_results, 0);
        last_level = c.last_level;
        // The run's time is held as total milliseconds and also split into minutes, seconds and
        // the rest, and all four must agree. For 61234 they are 61234, 1, 1 and 234.
        last_time = {c.last_ms, static_cast<uint32_t>(c.last_ms / 60000), static_cast<uint32_t>(c.last_ms / 1000 % 60),
                     static_cast<uint32_t>(c.last_ms % 1000)};
        // This must follow reset_world, which empties the table, so that no row of the previous
        // case is left behind the new ones.
        for (size_t i = 0; i < c.scores.size(); i++) last_scores[i] = c.scores[i];
        EXPECT_EQ(draw(), c.expected);
    }
}

// With every entry named, no empty name ends the table, so the loop in the drawing code has to
// stop at the table's size. The times run from 00:01:000 to 00:10:000, which also checks a rank of
// two digits.
TEST_F(overlay_screens, a_full_table_shows_ten_rows) {
    reset_world(level_index_results, 0);
    std::vector<std::string> expected_rows;
    for (uint32_t i = 0; i < score_table_size; i++) {
        last_scores[i] = entry(1000 * (i + 1), ("runner" + std::to_string(i)).c_str());
        char time[16];
        std::snprintf(time, sizeof time, "00:%02u:000", i + 1);
        const std::vector<std::string> r = row(static_cast<int32_t>(i), black, time, "runner" + std::to_string(i));
        expected_rows.insert(expected_rows.end(), r.begin(), r.end());
    }
    // Half a second matches none of the rows, and none is named "player", so all ten are expected
    // in black.
    last_time = {500, 0, 0, 500};
    EXPECT_EQ(draw(), results_frame("Tutorial", "00:00:500", expected_rows));
}

// A name from the network may fill all 32 bytes with no terminating zero. The bytes after the field
// (the next entry's course number here) must never count as part of the name.
TEST_F(overlay_screens, a_name_filling_its_field_is_read_within_the_field) {
    const std::string full(score_name_size, 'n');
    reset_world(level_index_results, 0);
    last_time = {61234, 1, 1, 234};
    // Copies exactly the size of the field and no terminator, which makes the first name run
    // straight into the next entry in memory.
    std::memcpy(last_scores[0].name, full.data(), score_name_size);
    last_scores[0].time_ms = 61234;
    last_scores[1] = entry(70000, "next");
    // If the name were read past its end, these letters would join it, the comparison with the
    // 32-character nickname would fail and the row would turn black.
    last_scores[1].course = 0x41414141; // "AAAA" right behind the first name

    player_nickname = full.c_str(); // the same 32 characters: this is the player's row
    EXPECT_EQ(draw(), results_frame("Tutorial", "01:01:234",
                                    rows({row(0, red, "01:01:234", full.substr(0, 30)),
                                          row(1, black, "01:10:000", "next")})));

    // Both names look the same on screen, where 30 characters are shown, so the row must be
    // matched on the whole stored name. With 31 characters against 32 it has to stay black.
    const std::string shorter = full.substr(0, 31); // a prefix is another name
    player_nickname = shorter.c_str();
    EXPECT_EQ(draw(), results_frame("Tutorial", "01:01:234",
                                    rows({row(0, black, "01:01:234", full.substr(0, 30)),
                                          row(1, black, "01:10:000", "next")})));
}

// Expected items for a kept best: the box, the time and, if this run set it, a second line. The
// box spans 90 to 390, so both lines are centred on 240.
static std::vector<std::string> personal_best(const std::string& time, bool new_best) {
    std::vector<std::string> lines = {rounded(90, 348, 300, 72, 2, panel),
                                      text(240, 366, 24, centre_middle, black, "Personal best " + time)};
    if (new_best) lines.push_back(text(240, 398, 24, centre_middle, ahead, "New personal best"));
    return lines;
}

TEST_F(overlay_screens, results_screen_adds_the_personal_best_beside_the_table) {
    const std::vector<std::string> unavailable = {text(560, 170, 24, centre_middle, black, "Unable to fetch highscores")};
    struct best_case {
        const char* name;
        // Read from the cases below, its values are whether there is a best, its time in
        // milliseconds, and whether this run set it.
        best_run_result result;
        bool practice;
        std::vector<std::string> best;
    };
    // This line has the same anchor as "New personal best". The cases never ask for both, since
    // the two would be drawn over each other.
    const std::string practice_line = text(240, 398, 24, centre_middle, red, "Practice run");
    std::vector<std::string> practice_with_best = personal_best("01:01:234", false);
    practice_with_best.push_back(practice_line);
    const std::vector<best_case> cases = {
        {"this run set it", {true, 9099, true}, false, personal_best("00:09:099", true)},
        {"an earlier run holds it", {true, 61234, false}, false, personal_best("01:01:234", false)},
        {"no best (the run was too long to keep)", {false, 0, false}, false, {}},
        {"a practice run beside an earlier best", {true, 61234, false}, true, practice_with_best},
        {"a practice run without a best", {false, 0, false}, true, {rounded(90, 348, 300, 72, 2, panel), practice_line}},
    };
    for (const best_case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_world(level_index_results, 0);
        last_time = {9099, 0, 9, 99};
        best_run_last_result = c.result;
        last_practice = c.practice;
        // The score table is left empty by the reset, so the frame holds the fetch message and the
        // additions for the personal best come after its seven items.
        std::vector<std::string> expected = results_frame("Tutorial", "00:09:099", unavailable);
        expected.insert(expected.end(), c.best.begin(), c.best.end());
        EXPECT_EQ(draw(), expected);
    }
}

// The additions keep to free space: each text inside its own box, and the boxes clear of the
// table's panel, the continue box and the timer's box.
TEST_F(overlay_screens, personal_best_and_split_fit_their_boxes) {
    // Uses the measured rectangle of the text rather than its anchor, so unlike the line
    // comparisons this depends on the loaded font. Touching the edge of the box still counts as
    // inside.
    auto inside = [](const canvas_item& t, const canvas_item& box) {
        return t.x >= box.x && t.x + t.w <= box.x + box.w && t.y >= box.y && t.y + t.h <= box.y + box.h;
    };
    // Two boxes are apart if they are separated along either axis, and shared edges are allowed.
    // The best's box and the continue box overlap in x, but the first ends at 348 + 72 = 420 and
    // the second starts at 428.
    auto apart = [](const canvas_item& a, const canvas_item& b) {
        return a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + a.h <= b.y || b.y + b.h <= a.y;
    };
    reset_world(level_index_results, 0);
    best_run_last_result = {true, 3599999, true}; // the widest time the table shows
    graphics_overlays();
    // The references below point into this copy, so they must not be used once items takes the
    // next frame.
    std::vector<canvas_item> items = canvas_recorded();
    // Seven items of the results frame plus the best's box and its two lines. The assertion stops
    // the test before the fixed positions below could read the wrong item or run past the end.
    ASSERT_EQ(items.size(), 10u);
    const canvas_item& table_panel = items[0];
    // Positions 0 to 3 are the panel and headings, 4 is the fetch message, 5 and 6 are the
    // continue box and its text, and 7 starts the personal best.
    const canvas_item& continue_box = items[5];
    const canvas_item& best_box = items[7];
    EXPECT_TRUE(inside(items[8], best_box)) << items[8].text;
    EXPECT_TRUE(inside(items[9], best_box)) << items[9].text;
    EXPECT_TRUE(apart(best_box, table_panel));
    EXPECT_TRUE(apart(best_box, continue_box));

    reset_world(level_index_tutorial, 5);
    best_run_shown = {-599999, 1}; // ten minutes ahead, the most a kept run can be
    graphics_overlays();
    items = canvas_recorded();
    // The timer and energy take positions 0 to 3, the split's box is 4 and its text 5. The hint
    // follows, so the list may be longer than six.
    ASSERT_GE(items.size(), 6u);
    EXPECT_TRUE(inside(items[5], items[4])) << items[5].text;
    EXPECT_TRUE(apart(items[4], items[0])) << "the timer's box";
}

// ---- main menu -----------------------------------------------------------------------------------

// The pointer over the pixel (x, y): a black cross, then a white one inside it.
static std::vector<std::string> pointer(float x, float y) {
    const canvas_color rim = {0, 0, 0, 255};
    const canvas_color core = {255, 255, 255, 255};
    // Odd widths put the cross exactly on one pixel: a 23 wide bar starting at x - 11 reaches 11
    // pixels to each side. The white bars are one pixel shorter at each end and one thinner on
    // each side, which leaves a black outline on any background. They come last so that they lie
    // on top.
    return {rect(x - 11, y - 2, 23, 5, rim), rect(x - 2, y - 11, 5, 23, rim), rect(x - 10, y - 1, 21, 3, core),
            rect(x - 1, y - 10, 3, 21, core)};
}

// The title has a fixed place, the credit follows the bottom edge and the buttons the right edge.
// At 800 x 480 the buttons start at 800 - 340 = 460 and their texts are centred on 610. The first
// four lines are title and credit, which the course list test relies on, and the last four are the
// pointer.
static std::vector<std::string> menu_screen(float w, float h) {
    std::vector<std::string> screen = {
        rounded(90, 20, 600, 96, 10, panel),
        text(390, 68, 96, centre_middle, {0, 0, 0, 196}, "Vantor"),
        rounded(10, h - 30, 192, 20, 2, panel),
        text(14, h - 12, 16, left_bottom, black, "Made by the Vantor team"),
        rounded(w - 340, 180, 300, 60, 2, panel),
        text(w - 190, 210, 48, centre_middle, black, "Play tutorial"),
        rounded(w - 340, 260, 300, 60, 2, red),
        text(w - 190, 290, 48, centre_middle, {0, 0, 0, 255}, "Courses"),
        rounded(w - 340, 340, 300, 60, 2, panel),
        text(w - 190, 370, 48, centre_middle, black, "Quit"),
    };
    // This is the pixel under the mouse position set by reset_world, so the helper fits only tests
    // that leave the mouse there.
    const std::vector<std::string> cursor = pointer(300, 150);
    screen.insert(screen.end(), cursor.begin(), cursor.end());
    return screen;
}

struct pointer_case {
    const char* name;
    vector2 mouse;
    vector2 pixel; // the pixel the cross is centred on
};

// The pointer is drawn last, over the pixel that holds the cursor; a captured cursor's position is
// unbounded, and the cross stays at the edge of the screen nearest to it.
TEST_F(overlay_screens, menu_pointer_is_drawn_last_where_the_cursor_is) {
    // Positions are cut down to whole pixels, 45.9 becoming 45, and then held within the frame,
    // whose last pixel at 800 x 480 is (799, 479). The point (610, 210) is the middle of the first
    // button, so there the cross has to come after the button in the list.
    const pointer_case cases[] = {
        {"over the scene", {123.0f, 45.9f}, {123, 45}},
        {"over the Play button", {610.0f, 210.0f}, {610, 210}},
        {"left of and above the window", {-50.0f, -3.0f}, {0, 0}},
        {"right of and below the window", {1900.0f, 900.5f}, {799, 479}},
    };
    for (const pointer_case& c : cases) {
        SCOPED_TRACE(c.name);
        mouse = c.mouse;
        const std::vector<std::string> drawn = draw();
        const std::vector<std::string> expected = pointer(c.pixel.x, c.pixel.y);
        // The iterator arithmetic below steps back from the end and would leave the list if it
        // held fewer items than the cross.
        ASSERT_GE(drawn.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(drawn.end() - expected.size(), drawn.end()), expected);
    }
}

TEST_F(overlay_screens, main_menu_has_title_credit_and_three_buttons) {
    const vector2 sizes[] = {{800, 480}, {1000, 600}}; // the title and credit stay, the buttons follow the edge
    for (vector2 size : sizes) {
        SCOPED_TRACE(size.x);
        reset_world(level_index_menu, 0);
        // Set after the reset, which would otherwise return the size to 800 x 480.
        gsettings.framebuffer_size = size;
        EXPECT_EQ(draw(), menu_screen(size.x, size.y));
    }
}

// The course list replaces the three boxes: a row per course with its number, name and best (or
// "--:--:---"), then Back, then the pointer; the title and credit line stay.
TEST_F(overlay_screens, course_list_shows_each_course_and_its_best_in_place_of_the_boxes) {
    const canvas_color label = {0, 0, 0, 255};
    course_list_shown = true;
    // A best of zero means that none is kept and shows as dashes, while 9 ms is a real time,
    // 00:00:009.
    course_list_best_millis = {61234, 0, 3600000, 0, 9};
    // Read once for each course, so it needs at least course_count entries; adding a course means
    // adding a time here and above.
    const std::string bests[] = {"01:01:234", "--:--:---", "60:00:000", "--:--:---", "00:00:009"};
    const std::vector<std::string> menu = menu_screen(800, 480);
    std::vector<std::string> expected(menu.begin(), menu.begin() + 4); // title and credit
    for (uint32_t i = 0; i < course_count; i++) {
        // Rows are 44 high and 50 apart from 130, so the fifth spans 330 to 374 and stays above
        // the Back row at 392.
        const float top = 130 + 50 * static_cast<float>(i);
        expected.push_back(rounded(360, top, 400, 44, 2, panel));
        expected.push_back(text(372, top + 22, 30, left_middle, label, std::to_string(i + 1) + ". " + course_find(i)->name));
        expected.push_back(text(748, top + 22, 30, right_middle, label, bests[i]));
    }
    expected.push_back(rounded(360, 392, 400, 44, 2, panel));
    expected.push_back(text(560, 414, 36, centre_middle, label, "Back"));
    const std::vector<std::string> cursor = pointer(300, 150);
    expected.insert(expected.end(), cursor.begin(), cursor.end());
    EXPECT_EQ(draw(), expected);
}

// The credit line is ours to word, but it must fit inside its box.
TEST_F(overlay_screens, credit_line_fits_its_box) {
    graphics_overlays();
    const std::vector<canvas_item>& items = canvas_recorded();
    // Title box, title, credit box and credit text come first in the menu; without them the
    // positions 2 and 3 below would not be valid.
    ASSERT_GE(items.size(), 4u);
    const canvas_item& box = items[2];
    const canvas_item& credit = items[3];
    // Compares the measured width, so a longer wording or another font can fail this test. Only
    // the horizontal fit is checked.
    EXPECT_GE(credit.x, box.x);
    EXPECT_LE(credit.x + credit.w, box.x + box.w);
}

TEST_F(overlay_screens, a_level_without_checkpoints_beyond_the_menus_shows_nothing) {
    // Indices 0 and 1 have screens of their own without checkpoints. For these others the list
    // must be completely empty, which means that the pointer is not drawn either.
    for (uint32_t index : {2u, 3u, 6u}) {
        SCOPED_TRACE(index);
        reset_world(index, 0);
        EXPECT_TRUE(draw().empty());
    }
}

// ---- debug panel ---------------------------------------------------------------------------------

static std::vector<std::string> debug_panel(const std::vector<std::string>& values) {
    // values: position, forward, strafe, vertical, F dir, S dir, six distances, frame time, min, avg, max, energy
    const float l = 604, m = 690, r = 774;
    // The values are read by position without a check, so callers must pass all 17 strings in the
    // order given above. Lines are 20 apart from 22 to 382, with labels from the left edge, values
    // ending at the right edge and headings centred at 690, the middle of the panel.
    return {
        rect(600, 20, 180, 380, panel),
        text(m, 22, 16, centre_top, debug_text, "Player position"),
        text(m, 42, 16, centre_top, debug_text, values[0]),
        text(m, 62, 16, centre_top, debug_text, "Player speeds"),
        text(l, 82, 16, left_top, debug_text, "Forward:"), text(r, 82, 16, right_top, debug_text, values[1]),
        text(l, 102, 16, left_top, debug_text, "Strafe:"), text(r, 102, 16, right_top, debug_text, values[2]),
        text(l, 122, 16, left_top, debug_text, "Vertical:"), text(r, 122, 16, right_top, debug_text, values[3]),
        text(m, 142, 16, centre_top, debug_text, "Raycast dirs"),
        text(l, 162, 16, left_top, debug_text, "F:"), text(r, 162, 16, right_top, debug_text, values[4]),
        text(l, 182, 16, left_top, debug_text, "S:"), text(r, 182, 16, right_top, debug_text, values[5]),
        text(m, 202, 16, centre_top, debug_text, "Raycast results"),
        text(l, 222, 16, left_top, debug_text, "Down:"), text(r, 222, 16, right_top, debug_text, values[6]),
        text(l, 242, 16, left_top, debug_text, "Fwd feet:"), text(r, 242, 16, right_top, debug_text, values[7]),
        text(l, 262, 16, left_top, debug_text, "Fwd head:"), text(r, 262, 16, right_top, debug_text, values[8]),
        text(l, 282, 16, left_top, debug_text, "Strafe feet:"), text(r, 282, 16, right_top, debug_text, values[9]),
        text(l, 302, 16, left_top, debug_text, "Strafe head:"), text(r, 302, 16, right_top, debug_text, values[10]),
        text(l, 322, 16, left_top, debug_text, "Blink:"), text(r, 322, 16, right_top, debug_text, values[11]),
        text(l, 342, 16, left_top, debug_text, "Render (microseconds):"),
        text(r, 342, 16, right_top, debug_text, values[12]),
        text(l, 362, 16, left_top, debug_text, values[13]), text(m, 362, 16, centre_top, debug_text, values[14]),
        text(r, 362, 16, right_top, debug_text, values[15]),
        text(l, 382, 16, left_top, debug_text, "Player Energy:"), text(r, 382, 16, right_top, debug_text, values[16]),
    };
}

// Sets what the debug panel prints and must follow reset_world, which would put the energy back to
// 1. The fractions are exact in binary, so six decimals print without rounding noise, and the
// different values reveal swapped fields.
static void set_debug_values(uint64_t time, uint64_t min, uint64_t avg, uint64_t max) {
    gcamera.position = {1.5f, -2.25f, 100.0f};
    player_move_speed = 12.0f;
    player_strafe_speed = -3.5f;
    player_vertical_speed = 0.125f;
    dirs[0] = {0.0f, 0.0f, 1.0f};
    dirs[1] = {-1.0f, 0.0f, 0.0f};
    // Gives 0, 0.5, 1 and so on up to 2.5, so each of the six ray results shows its own number.
    for (int i = 0; i < 6; i++) distances[i] = 0.5f * static_cast<float>(i);
    frame_time = time;
    frame_min = min;
    frame_avg = avg;
    frame_max = max;
    player_energy = 0.75f;
}

TEST_F(overlay_screens, debug_panel_is_drawn_last_over_the_menu) {
    reset_world(level_index_menu, 0);
    show_debug = 1;
    set_debug_values(16666, 15000, 16000, 3000000000u);
    std::vector<std::string> expected = menu_screen(800, 480);
    const std::vector<std::string> panel_lines = debug_panel({
        "1.500000 -2.250000 100.000000", "12.000000", "-3.500000", "0.125000", "0.000000 0.000000 1.000000",
        "-1.000000 0.000000 0.000000", "0.000000", "0.500000", "1.000000", "1.500000", "2.000000", "2.500000",
        "16666", "15000", "16000", "-1294967296", "0.750000"});
    // The panel comes even after the pointer, which is otherwise the last thing the menu draws.
    expected.insert(expected.end(), panel_lines.begin(), panel_lines.end());
    EXPECT_EQ(draw(), expected);
}

struct debug_statistics_case {
    const char* name;
    // Passed to set_debug_values in this order, which is also the order of the strings in shown.
    uint64_t time, min, avg, max;
    const char* shown[4];
};

// The panel keeps the low 32 bits and reads them as signed: 3000000000 - 4294967296 = -1294967296.
// For 2^32 + 7 only the 7 remains, 2^40 leaves 0, and the largest 64-bit value has all low bits
// set and so shows as -1.
TEST_F(overlay_screens, debug_statistics_show_their_low_32_bits_as_signed) {
    const debug_statistics_case cases[] = {
        {"three billion is negative", 3000000000u, 3000000000u, 3000000000u, 3000000000u,
         {"-1294967296", "-1294967296", "-1294967296", "-1294967296"}},
        {"no frame ended yet: the largest 64-bit minimum", 0, UINT64_MAX, 0, 0, {"0", "-1", "0", "0"}},
        {"high bits are dropped", (1ull << 32) + 7, (1ull << 33) + 2147483647ull, 1ull << 40, 4294967295ull,
         {"7", "2147483647", "0", "-1"}},
    };
    for (const debug_statistics_case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_world(5, 0); // no screen under the panel
        show_debug = 1;
        set_debug_values(c.time, c.min, c.avg, c.max);
        EXPECT_EQ(draw(), debug_panel({"1.500000 -2.250000 100.000000", "12.000000", "-3.500000", "0.125000",
                                       "0.000000 0.000000 1.000000", "-1.000000 0.000000 0.000000", "0.000000",
                                       "0.500000", "1.000000", "1.500000", "2.000000", "2.500000", c.shown[0],
                                       c.shown[1], c.shown[2], c.shown[3], "0.750000"}));
    }
}

TEST_F(overlay_screens, debug_panel_sits_over_the_hud_and_the_results_screen) {
    for (uint32_t index : {level_index_tutorial, level_index_results}) {
        SCOPED_TRACE(index);
        // The tutorial needs checkpoints to show its HUD, while the results index must have none,
        // or the HUD would be drawn instead of the table.
        reset_world(index, index == level_index_tutorial ? 5 : 0);
        const std::vector<std::string> screen = draw();
        show_debug = 1;
        const std::vector<std::string> with_panel = draw();
        ASSERT_GT(with_panel.size(), screen.size());
        // The screen's own items must come first and unchanged, so the panel may add to a frame
        // but not replace or reorder it. The size assertion above keeps this range within the
        // list.
        EXPECT_EQ(std::vector<std::string>(with_panel.begin(), with_panel.begin() + screen.size()), screen);
        EXPECT_EQ(with_panel[screen.size()], rect(600, 20, 180, 380, panel));
    }
}

// ---- a missing font ------------------------------------------------------------------------------

TEST(overlay_screens_without_font, boxes_stay_and_texts_go) {
    // This test is outside the fixture because it needs a canvas opened with a font path that does
    // not exist. It therefore opens, resets and shuts down everything itself.
    canvas_init_recording("/nonexistent/Roboto-Regular.ttf");
    reset_world(level_index_menu, 0);
    show_debug = 1;
    graphics_overlays();
    // The lines are copies made before the canvas is shut down, so the comparison at the end does
    // not touch the recording.
    const std::vector<std::string> lines = describe(canvas_recorded());
    canvas_shutdown();
    const std::vector<std::string> cursor = pointer(300, 150);
    // The menu's boxes at 800 x 480 in their usual order and positions, with no text between them:
    // layout must not depend on the font being loaded.
    std::vector<std::string> expected = {
        rounded(90, 20, 600, 96, 10, panel), rounded(10, 450, 192, 20, 2, panel),
        rounded(460, 180, 300, 60, 2, panel), rounded(460, 260, 300, 60, 2, red),
        rounded(460, 340, 300, 60, 2, panel),
    };
    expected.insert(expected.end(), cursor.begin(), cursor.end());
    // Of the whole debug panel only its background is left, so the values it would print need not
    // be set here.
    expected.push_back(rect(600, 20, 180, 380, panel));
    EXPECT_EQ(lines, expected);
}

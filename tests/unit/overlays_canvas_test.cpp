// tests/unit/overlays_canvas_test.cpp -- the 2D layer in recording mode: boxes, text placement, fonts
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <imgui.h>
#include <stb_truetype.h>

#include "render/canvas.h"
#include "tests/support/test_support.h"

// Roboto Regular's hhea table: ascent 1900, descent -500 font units. Line metrics are taken
// relative to ascent - descent, the height a font size stands for.
constexpr float roboto_ascender = 1900.0f / 2400.0f;
constexpr float roboto_descender = -500.0f / 2400.0f;
constexpr float near_pixel = 1e-3f; // pixels; float rounding in the layout arithmetic

static std::string font_path() { return test_source_dir() + "/res/Roboto-Regular.ttf"; }

static std::vector<unsigned char> read_bytes(const std::string& path) {
    const std::string text = test_read_file(path);
    return std::vector<unsigned char>(text.begin(), text.end());
}

// Sum of the glyph advances of an ASCII text, from the font's own tables, in pixels at `size`.
static float advance_width(const std::vector<unsigned char>& font, const char* text, float size) {
    stbtt_fontinfo info{};
    stbtt_InitFont(&info, font.data(), stbtt_GetFontOffsetForIndex(font.data(), 0));
    const float scale = stbtt_ScaleForPixelHeight(&info, size);
    float width = 0.0f;
    for (const char* c = text; *c; c++) {
        int advance = 0, bearing = 0;
        stbtt_GetCodepointHMetrics(&info, *c, &advance, &bearing);
        width += static_cast<float>(advance) * scale;
    }
    return width;
}

class canvas_recording : public ::testing::Test {
protected:
    void SetUp() override { canvas_init_recording(font_path().c_str()); }
    void TearDown() override { canvas_shutdown(); }
};

TEST_F(canvas_recording, loads_the_font) { EXPECT_EQ(canvas_font_loaded(), 1); }

TEST_F(canvas_recording, boxes_are_recorded_with_their_geometry_and_fill_colour) {
    canvas_begin_frame(800, 480);
    canvas_begin_path();
    canvas_rect(10, 20, 30, 40);
    canvas_fill_color({1, 2, 3, 4});
    canvas_fill();
    canvas_begin_path();
    canvas_rounded_rect(50, 60, 70, 80, 5);
    canvas_fill_color({64, 64, 64, 128});
    canvas_fill();
    const std::vector<canvas_item> items = canvas_recorded();
    canvas_end_frame();

    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].kind, canvas_item_rect);
    EXPECT_EQ(items[0].x, 10);
    EXPECT_EQ(items[0].y, 20);
    EXPECT_EQ(items[0].w, 30);
    EXPECT_EQ(items[0].h, 40);
    EXPECT_EQ(items[0].radius, 0);
    EXPECT_EQ(items[0].color.r, 1);
    EXPECT_EQ(items[0].color.g, 2);
    EXPECT_EQ(items[0].color.b, 3);
    EXPECT_EQ(items[0].color.a, 4);
    EXPECT_EQ(items[1].kind, canvas_item_rounded_rect);
    EXPECT_EQ(items[1].x, 50);
    EXPECT_EQ(items[1].y, 60);
    EXPECT_EQ(items[1].w, 70);
    EXPECT_EQ(items[1].h, 80);
    EXPECT_EQ(items[1].radius, 5);
    EXPECT_EQ(items[1].color.r, 64);
    EXPECT_EQ(items[1].color.a, 128);
}

// A path keeps its shapes until the next begin: one fill covers all of them, a second fill repeats them.
TEST_F(canvas_recording, a_fill_covers_every_shape_of_the_path) {
    canvas_begin_frame(800, 480);
    canvas_begin_path();
    canvas_rect(0, 0, 1, 1);
    canvas_rounded_rect(2, 2, 3, 3, 1);
    canvas_fill();
    canvas_fill_color({9, 9, 9, 9});
    canvas_fill();
    const std::vector<canvas_item> items = canvas_recorded();
    canvas_end_frame();

    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].kind, canvas_item_rect);
    EXPECT_EQ(items[1].kind, canvas_item_rounded_rect);
    EXPECT_EQ(items[0].color.r, 255); // the frame's default fill is opaque white
    EXPECT_EQ(items[2].kind, canvas_item_rect);
    EXPECT_EQ(items[3].color.r, 9);
}

TEST_F(canvas_recording, every_frame_starts_from_the_defaults) {
    canvas_begin_frame(800, 480);
    canvas_font_face(canvas_face_sans);
    canvas_font_size(48);
    canvas_text_align(canvas_align_right | canvas_align_top);
    canvas_fill_color({1, 2, 3, 4});
    canvas_text(100, 100, "first", nullptr);
    canvas_end_frame();

    canvas_begin_frame(800, 480);
    canvas_text(100, 100, "no face chosen yet", nullptr);
    canvas_font_face(canvas_face_sans);
    canvas_text(100, 100, "second", nullptr);
    const std::vector<canvas_item> items = canvas_recorded();
    canvas_end_frame();

    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "second");
    EXPECT_EQ(items[0].size, 16);
    EXPECT_EQ(items[0].align, canvas_align_left | canvas_align_baseline);
    EXPECT_EQ(items[0].color.r, 255);
    EXPECT_EQ(items[0].color.a, 255);
}

TEST_F(canvas_recording, an_unknown_face_draws_no_text) {
    canvas_begin_frame(800, 480);
    canvas_font_face("serif");
    canvas_text(10, 10, "hidden", nullptr);
    const size_t count = canvas_recorded().size();
    canvas_end_frame();
    EXPECT_EQ(count, 0u);
}

TEST_F(canvas_recording, nothing_is_drawn_outside_a_frame) {
    canvas_begin_path();
    canvas_rect(0, 0, 10, 10);
    canvas_fill();
    canvas_font_face(canvas_face_sans);
    canvas_text(0, 0, "outside", nullptr);
    canvas_end_frame();
    EXPECT_TRUE(canvas_recorded().empty());
}

TEST_F(canvas_recording, a_text_ends_where_its_end_pointer_says) {
    const char name[4] = {'a', 'b', 'c', 'd'}; // no terminating zero
    canvas_begin_frame(800, 480);
    canvas_font_face(canvas_face_sans);
    canvas_text(0, 0, name, name + 3);
    const std::vector<canvas_item> items = canvas_recorded();
    canvas_end_frame();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "abc");
}

// Where the anchor lies on the line box: the left edge, centre or right end of the advance, and
// the ascender line, the middle of the line box, the descender line or the baseline.
struct alignment_case {
    int32_t align;
    float anchor_fraction_x; // 0 left edge, 0.5 centre, 1 right end of the advance
    float baseline_offset;   // baseline minus anchor y, in units of the font size
};

TEST_F(canvas_recording, alignment_places_the_anchor_on_the_line_box) {
    const float middle = (roboto_ascender + roboto_descender) * 0.5f;
    const alignment_case cases[] = {
        {canvas_align_left | canvas_align_top, 0.0f, roboto_ascender},
        {canvas_align_left | canvas_align_middle, 0.0f, middle},
        {canvas_align_left | canvas_align_bottom, 0.0f, roboto_descender},
        {canvas_align_left | canvas_align_baseline, 0.0f, 0.0f},
        {canvas_align_center | canvas_align_top, 0.5f, roboto_ascender},
        {canvas_align_center | canvas_align_middle, 0.5f, middle},
        {canvas_align_center | canvas_align_bottom, 0.5f, roboto_descender},
        {canvas_align_center | canvas_align_baseline, 0.5f, 0.0f},
        {canvas_align_right | canvas_align_top, 1.0f, roboto_ascender},
        {canvas_align_right | canvas_align_middle, 1.0f, middle},
        {canvas_align_right | canvas_align_bottom, 1.0f, roboto_descender},
        {canvas_align_right | canvas_align_baseline, 1.0f, 0.0f},
        {0, 0.0f, 0.0f}, // no bits: left and baseline
    };
    const std::vector<unsigned char> font = read_bytes(font_path());
    const float sizes[] = {16, 42, 96, 30}; // 30 is not rasterised; it is scaled from a neighbour
    for (const alignment_case& c : cases) {
        for (float size : sizes) {
            SCOPED_TRACE("align " + std::to_string(c.align) + " size " + std::to_string(size));
            canvas_begin_frame(800, 480);
            canvas_font_face(canvas_face_sans);
            canvas_font_size(size);
            canvas_text_align(c.align);
            canvas_text(400, 240, "Quit 60:00", nullptr);
            const std::vector<canvas_item> items = canvas_recorded();
            canvas_end_frame();
            ASSERT_EQ(items.size(), 1u);
            const canvas_item& t = items[0];
            const float width = advance_width(font, "Quit 60:00", size);
            EXPECT_NEAR(t.w, width, 0.01f);
            EXPECT_NEAR(t.h, size, near_pixel);
            EXPECT_NEAR(t.x + c.anchor_fraction_x * t.w, 400.0f, near_pixel);
            const float baseline = t.y + roboto_ascender * size;
            EXPECT_NEAR(baseline - 240.0f, c.baseline_offset * size, near_pixel);
        }
    }
}

// The glyphs really go where the layout says: a capital H stands on the computed baseline and
// every glyph quad lies within the advance horizontally, checked on the vertices ImGui produced.
TEST_F(canvas_recording, glyphs_stand_on_the_computed_baseline) {
    const float sizes[] = {16, 24, 36, 42, 48, 96};
    for (float size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        canvas_begin_frame(800, 480);
        canvas_font_face(canvas_face_sans);
        canvas_font_size(size);
        canvas_text_align(canvas_align_right | canvas_align_bottom);
        canvas_text(700, 400, "HHH", nullptr);
        const canvas_item t = canvas_recorded().at(0);
        canvas_end_frame();

        const ImDrawData* data = ImGui::GetDrawData();
        ASSERT_NE(data, nullptr);
        float min_x = 1e9f, max_x = -1e9f, max_y = -1e9f;
        int vertices = 0;
        for (int l = 0; l < data->CmdListsCount; l++) {
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
                min_x = std::min(min_x, v.pos.x);
                max_x = std::max(max_x, v.pos.x);
                max_y = std::max(max_y, v.pos.y);
                vertices++;
            }
        }
        ASSERT_EQ(vertices, 12); // three glyph quads
        const float baseline = t.y + roboto_ascender * size;
        EXPECT_NEAR(max_y, baseline, 1.5f);      // glyph boxes carry about a pixel of padding
        EXPECT_GE(min_x, t.x - 1.5f);
        EXPECT_LE(max_x, t.x + t.w + 1.5f);
    }
}

// A font that cannot be used leaves the boxes and drops the texts: a missing one silently, one that
// is there but refused with one line on standard output.
struct bad_font_case {
    const char* name;
    bool exists;          // whether a file is written at the font path
    std::string contents; // what it holds
    bool reported;        // whether one line on standard output names it
};

// Draws a box and a text with the font at `path`; returns what was recorded and what was printed.
static std::vector<canvas_item> draw_with_font(const std::string& path, std::string* out, std::string* err) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    canvas_init_recording(path.c_str());
    canvas_begin_frame(800, 480);
    canvas_begin_path();
    canvas_rect(1, 2, 3, 4);
    canvas_fill();
    canvas_font_face(canvas_face_sans);
    canvas_font_size(24);
    canvas_text(10, 10, "Quit 60:00", nullptr);
    const std::vector<canvas_item> items = canvas_recorded();
    canvas_end_frame();
    *out = testing::internal::GetCapturedStdout();
    *err = testing::internal::GetCapturedStderr();
    return items;
}

TEST(canvas_fonts, a_missing_or_broken_font_keeps_boxes_and_drops_texts) {
    const bad_font_case cases[] = {
        {"missing", false, "", false},
        {"empty", true, "", true},
        {"not a font", true, "this is not a TrueType file at all, just some text", true},
    };
    for (const bad_font_case& c : cases) {
        SCOPED_TRACE(c.name);
        test_tree tree = test_tree_create(false);
        const std::string path = tree.res + "/Roboto-Regular.ttf";
        if (c.exists) test_write_file(path, c.contents);
        std::string out, err;
        const std::vector<canvas_item> items = draw_with_font(path, &out, &err);
        EXPECT_EQ(canvas_font_loaded(), 0);
        canvas_shutdown();
        test_tree_destroy(&tree);

        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].kind, canvas_item_rect);
        if (c.reported) {
            EXPECT_EQ(out.rfind("Could not use the font " + path + ": ", 0), 0u) << out;
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        } else {
            EXPECT_EQ(out, "");
        }
        EXPECT_EQ(err, "");
    }
}

// A damaged font file never brings the game down: the font cut short at every 64-byte step of its
// first 64 KiB, and with seeded random byte changes. Whatever the damage, the box is drawn, and the
// text is drawn exactly when the font was taken, or else one line says the font was refused.
TEST(canvas_fonts, a_damaged_font_never_crashes_and_is_used_or_refused) {
    constexpr size_t cut_step = 64;               // bytes
    constexpr size_t cut_span = 64 * 1024;        // bytes
    constexpr uint32_t random_damages = 200;      // damaged copies
    constexpr uint32_t changes_per_damage = 16;   // bytes changed in each copy
    constexpr uint32_t seed = 20261216;
    const std::string original = test_read_file(font_path());
    ASSERT_GT(original.size(), cut_span);

    std::vector<std::pair<std::string, std::string>> damaged; // name, contents
    for (size_t length = 0; length < cut_span; length += cut_step) {
        damaged.push_back({"cut to " + std::to_string(length), original.substr(0, length)});
    }
    std::mt19937 random(seed);
    for (uint32_t i = 0; i < random_damages; i++) {
        std::string copy = original;
        for (uint32_t k = 0; k < changes_per_damage; k++) {
            copy[random() % copy.size()] = static_cast<char>(random() & 0xFF);
        }
        damaged.push_back({"random damage " + std::to_string(i), copy});
    }

    test_tree tree = test_tree_create(false);
    const std::string path = tree.res + "/Roboto-Regular.ttf";
    uint32_t used = 0;
    for (const auto& [name, contents] : damaged) {
        SCOPED_TRACE(name);
        test_write_file(path, contents);
        std::string out, err;
        const std::vector<canvas_item> items = draw_with_font(path, &out, &err);
        const bool loaded = canvas_font_loaded() == 1;
        canvas_shutdown();
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items[0].kind, canvas_item_rect);
        EXPECT_EQ(items.size(), loaded ? 2u : 1u);
        EXPECT_EQ(out.empty(), loaded) << out;
        if (!loaded) {
            EXPECT_EQ(out.rfind("Could not use the font " + path + ": ", 0), 0u) << out;
        }
        used += loaded ? 1 : 0;
    }
    test_tree_destroy(&tree);
    std::printf("%u of %zu damaged fonts were still usable\n", used, damaged.size());
}

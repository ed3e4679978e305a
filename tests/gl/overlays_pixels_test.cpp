// tests/gl/overlays_pixels_test.cpp -- the canvas and the overlay screens on real pixels of the window
#include <gtest/gtest.h>

#include <epoxy/gl.h>
#include <stb_truetype.h>

#include <string>
#include <vector>

#include "game/input.h"
#include "game/levels.h"
#include "game/loop.h"
#include "game/transitions.h"
#include "net/network.h"
#include "render/canvas.h"
#include "render/graphics.h"
#include "render/overlays.h"
#include "tests/support/gl_support.h"

// Panel (64, 64, 64) at alpha 128 over the black cleared window; red (128, 0, 0) at alpha 128.
constexpr int panel_on_black = 32;
constexpr int red_on_black = 64;
constexpr int two_panels_on_black = 48; // a panel over a panel
constexpr int colour_tolerance = 1;

struct rgb {
    int r, g, b;
};

// The window's back buffer, rows top-down so that (x, y) match overlay coordinates.
struct window_pixels {
    int width, height;
    std::vector<unsigned char> data;
};

static window_pixels read_window() {
    window_pixels p;
    p.width = static_cast<int>(gsettings.framebuffer_size.x);
    p.height = static_cast<int>(gsettings.framebuffer_size.y);
    p.data.resize(static_cast<size_t>(p.width) * p.height * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, p.width, p.height, GL_RGBA, GL_UNSIGNED_BYTE, p.data.data());
    return p;
}

static rgb at(const window_pixels& p, int x, int y) {
    const size_t i = (static_cast<size_t>(p.height - 1 - y) * p.width + x) * 4;
    return {p.data[i], p.data[i + 1], p.data[i + 2]};
}

static void expect_grey(const window_pixels& p, int x, int y, int value) {
    const rgb c = at(p, x, y);
    EXPECT_NEAR(c.r, value, colour_tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(c.g, value, colour_tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(c.b, value, colour_tolerance) << "at " << x << "," << y;
}

static void expect_colour(const window_pixels& p, int x, int y, rgb value) {
    const rgb c = at(p, x, y);
    EXPECT_NEAR(c.r, value.r, colour_tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(c.g, value.g, colour_tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(c.b, value.b, colour_tolerance) << "at " << x << "," << y;
}

// A box drawn at (x, y, w, h): its inside a few pixels in from each corner has the colour, and the
// pixels just outside the middle of each edge keep the background.
static void expect_box(const window_pixels& p, int x, int y, int w, int h, rgb inside, int outside) {
    constexpr int in = 3; // pixels, clear of a 2-pixel corner radius
    expect_colour(p, x + in, y + in, inside);
    expect_colour(p, x + w - 1 - in, y + in, inside);
    expect_colour(p, x + in, y + h - 1 - in, inside);
    expect_colour(p, x + w - 1 - in, y + h - 1 - in, inside);
    expect_colour(p, x, y + h / 2, inside); // the first column and row are inside,
    expect_colour(p, x + w / 2, y, inside);
    expect_grey(p, x - 1, y + h / 2, outside); // the ones before them are not
    expect_grey(p, x + w, y + h / 2, outside);
    expect_grey(p, x + w / 2, y - 1, outside);
    expect_grey(p, x + w / 2, y + h, outside);
}

struct ink_box {
    int left, top, right, bottom; // inclusive pixel bounds; left > right when there is no ink
    int count;
};

// Pixels of [x0, x1) x [y0, y1) whose red is below `threshold`.
static ink_box find_ink(const window_pixels& p, int x0, int y0, int x1, int y1, int threshold) {
    ink_box ink = {x1, y1, x0 - 1, y0 - 1, 0};
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            if (at(p, x, y).r >= threshold) continue;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
            ink.count++;
        }
    }
    return ink;
}

class overlay_pixels : public ::testing::Test {
protected:
    test_tree tree;
    level shown = {};
    void SetUp() override {
        tree = gl_support_start();
        shown.index = level_index_menu;
        shown.color = {1.0f, 0.0f, 0.0f};
        current_level = &shown;
        show_debug = 0;
    }
    void TearDown() override {
        canvas_shutdown(); // its GL objects go while their context is still current
        gl_support_stop(&tree);
    }

    // One frame of the overlays over a cleared window, read back before the swap.
    window_pixels overlays_frame() {
        graphics_start_frame();
        graphics_overlays();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        return read_window();
    }
};

TEST_F(overlay_pixels, the_font_is_loaded_from_the_resource_tree) { EXPECT_EQ(canvas_font_loaded(), 1); }

TEST_F(overlay_pixels, menu_boxes_stand_at_their_places_with_labels_inside) {
    ASSERT_EQ(gsettings.framebuffer_size.x, 800.0f);
    ASSERT_EQ(gsettings.framebuffer_size.y, 480.0f);
    for (int frame = 0; frame < 2; frame++) { // the second frame draws the same
        SCOPED_TRACE(frame);
        const window_pixels p = overlays_frame();
        const rgb panel = {panel_on_black, panel_on_black, panel_on_black};
        expect_box(p, 90, 20, 600, 96, panel, 0);
        expect_box(p, 10, 450, 192, 20, panel, 0);
        expect_box(p, 460, 180, 300, 60, panel, 0);
        expect_box(p, 460, 260, 300, 60, {red_on_black, 0, 0}, 0);
        expect_box(p, 460, 340, 300, 60, panel, 0);

        // "Play tutorial": black at alpha 128 over the panel, centred on (610, 210) in a 48-pixel line.
        // The search keeps clear of the box's anti-aliased rim.
        const ink_box play = find_ink(p, 462, 182, 758, 238, panel_on_black - 8);
        EXPECT_GT(play.count, 300);
        EXPECT_NEAR((play.left + play.right) * 0.5, 610.0, 3.0);
        EXPECT_GE(play.top, 210 - 24);
        EXPECT_LE(play.bottom, 210 + 24);
        // The title and each of the other labels leave ink in their boxes too.
        EXPECT_GT(find_ink(p, 95, 25, 685, 111, panel_on_black - 8).count, 1000);
        EXPECT_GT(find_ink(p, 462, 262, 758, 318, red_on_black - 16).count, 300);
        EXPECT_GT(find_ink(p, 462, 342, 758, 398, panel_on_black - 8).count, 100);
        EXPECT_GT(find_ink(p, 12, 452, 200, 468, panel_on_black - 8).count, 50);
    }
}

// The pointer is found where the cursor is and nowhere else, over the black window, a panel, a label
// and the red box.
TEST_F(overlay_pixels, menu_pointer_is_found_where_the_cursor_is) {
    const gl_support_point places[] = {{200, 300}, {475, 200}, {610, 210}, {700, 290}, {300, 60}};
    for (const gl_support_point& place : places) {
        SCOPED_TRACE(std::to_string(place.x) + "," + std::to_string(place.y));
        mouse = {static_cast<float>(place.x), static_cast<float>(place.y)};
        graphics_start_frame();
        graphics_overlays();
        const std::vector<unsigned char> pixels = gl_support_read_window(800, 480);
        const std::vector<gl_support_point> found = gl_support_find_pointer(pixels, 800, 480);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].x, place.x);
        EXPECT_EQ(found[0].y, place.y);
    }
}

TEST_F(overlay_pixels, tutorial_hud_boxes_on_pixels) {
    shown.index = level_index_tutorial;
    shown.checkpoint_count = 5;
    level_time = 61234567;
    const window_pixels p = overlays_frame();
    const rgb panel = {panel_on_black, panel_on_black, panel_on_black};
    expect_box(p, 600, 400, 180, 60, panel, 0);
    expect_box(p, 20, 400, 180, 60, panel, 0);
    expect_box(p, 203, 448, 394, 24, panel, 0);
    // The timer's text is red (204, 0, 0) at alpha 128: its strokes are redder than the panel.
    int red_strokes = 0;
    for (int y = 400; y < 460; y++)
        for (int x = 600; x < 780; x++) red_strokes += at(p, x, y).r > 80 && at(p, x, y).g < 24;
    EXPECT_GT(red_strokes, 200);
}

TEST_F(overlay_pixels, results_screen_and_debug_panel_on_pixels) {
    shown.index = level_index_results;
    last_scores = {};
    show_debug = 1;
    const window_pixels p = overlays_frame();
    // The results panel (410..710) under the debug panel (600..780): where both lie the grey doubles.
    expect_grey(p, 420, 400, panel_on_black);
    expect_grey(p, 602, 300, two_panels_on_black);
    expect_grey(p, 776, 410, 0); // below the debug panel, right of the results panel
    expect_grey(p, 776, 390, panel_on_black);
    expect_grey(p, 715, 440, 0);
    // The continue box; its red text is wider than the box, so only the corners are free of it.
    expect_colour(p, 133, 431, {panel_on_black, panel_on_black, panel_on_black});
    expect_colour(p, 346, 456, {panel_on_black, panel_on_black, panel_on_black});
    expect_grey(p, 129, 431, 0);
    int red_strokes = 0;
    for (int y = 428; y < 460; y++)
        for (int x = 100; x < 380; x++) red_strokes += at(p, x, y).r - at(p, x, y).g > 40;
    EXPECT_GT(red_strokes, 200);
}

// The anchor of a text is a corner or a middle of its line box: the ink of capital Hs, whose
// outline sits on the baseline and reaches the cap height, shows where the canvas put it.
struct anchor_case {
    const char* name;
    int32_t align;
    float x, y;          // anchor
    float fraction_x;    // where the anchor lies along the advance: 0, 0.5 or 1
    float baseline_down; // baseline minus anchor y, in font sizes
};

TEST_F(overlay_pixels, text_ink_sits_where_the_alignment_puts_it) {
    const std::string font = test_read_file(tree.res + "/Roboto-Regular.ttf");
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(font.data());
    stbtt_fontinfo info{};
    ASSERT_TRUE(stbtt_InitFont(&info, bytes, stbtt_GetFontOffsetForIndex(bytes, 0)));
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
    const float ascender = static_cast<float>(ascent) / static_cast<float>(ascent - descent);
    const float descender = static_cast<float>(descent) / static_cast<float>(ascent - descent);
    int advance = 0, bearing = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetCodepointHMetrics(&info, 'H', &advance, &bearing);
    stbtt_GetCodepointBox(&info, 'H', &x0, &y0, &x1, &y1);

    constexpr float size = 96.0f;
    const float scale = stbtt_ScaleForPixelHeight(&info, size);
    const anchor_case cases[] = {
        {"right and bottom", canvas_align_right | canvas_align_bottom, 700, 400, 1.0f, descender},
        {"left and top", canvas_align_left | canvas_align_top, 100, 100, 0.0f, ascender},
        {"centre and middle", canvas_align_center | canvas_align_middle, 400, 240, 0.5f,
         (ascender + descender) * 0.5f},
        {"centre and baseline", canvas_align_center | canvas_align_baseline, 400, 300, 0.5f, 0.0f},
    };
    for (const anchor_case& c : cases) {
        SCOPED_TRACE(c.name);
        graphics_start_frame();
        canvas_begin_frame(800, 480);
        canvas_begin_path();
        canvas_rect(0, 0, 800, 480);
        canvas_fill_color({255, 255, 255, 255});
        canvas_fill();
        canvas_font_face(canvas_face_sans);
        canvas_font_size(size);
        canvas_text_align(c.align);
        canvas_fill_color({0, 0, 0, 255});
        canvas_text(c.x, c.y, "HHH", nullptr);
        canvas_end_frame();
        const window_pixels p = read_window();

        const float width = 3.0f * static_cast<float>(advance) * scale;
        const float left = c.x - c.fraction_x * width;
        const float baseline = c.y + c.baseline_down * size;
        const ink_box ink = find_ink(p, 0, 0, 800, 480, 128);
        ASSERT_GT(ink.count, 0);
        // Ink edges as the outlines say, to within the pixel the glyph positions are snapped to.
        EXPECT_NEAR(ink.left, left + static_cast<float>(x0) * scale, 1.5f);
        EXPECT_NEAR(ink.right + 1, left + width - static_cast<float>(advance - x1) * scale, 1.5f);
        EXPECT_NEAR(ink.bottom + 1, baseline, 1.5f);
        EXPECT_NEAR(ink.top, baseline - static_cast<float>(y1) * scale, 1.5f);
    }
}

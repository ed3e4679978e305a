// bench/course_hint_contrast.cpp -- how well the tutorial's hints read where the scripted run shows
// them: contrast between the hint's text and its box over the scene, on screenshots of the run
//
//   xvfb-run -a -s "-screen 0 800x480x24" build/bench/course_hint_contrast [EVERY_NTH_FRAME]
//
// Each measured frame is shown twice: as the game drew it, then once more without the hint's text
// (the same scene, presented again with no hint to show). A pixel whose change is at least three
// quarters of what the text's colour would make of it is the text's core; the figure is the WCAG
// contrast ratio of those pixels' mean colours with and without the text, so the text is measured
// against its own background (1 is none; the text's colours are fixed, so over a white scene it
// cannot pass about 2.3). The earlier measure, which split the box by redness (the reddest tenth as
// text, the less red half as background) and takes reddish background for text, is printed beside it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "game/levels.h"
#include "game/loop.h"
#include "game/transitions.h"
#include "render/graphics.h"
#include "tests/support/course_script.h"
#include "tests/support/e2e_support.h"

// The hint box as the HUD draws it on the 800 x 480 window, less a pixel of its rim.
constexpr int box_left = 204, box_right = 596, box_top = 449, box_bottom = 471;
constexpr uint32_t hint_count = 5;
// The hint's text colour blended over its box: half of (128, 0, 0) plus half of what lies beneath.
constexpr double text_red = 64.0, text_cover = 0.5;
constexpr double core_coverage = 0.75; // share of the text's full change that marks a pixel as its core

struct colour {
    double r, g, b;
};

static double linear(double channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

static double luminance(colour c) { return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b); }

static double contrast(colour a, colour b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

static colour pixel_at(const e2e_screen& s, int x, int y) {
    return {double(e2e_channel(s, x, y, 0)), double(e2e_channel(s, x, y, 1)), double(e2e_channel(s, x, y, 2))};
}

// Contrast of the hint's text against the same pixels without it, from a screenshot with the text
// and one without; 0 when no pixel carries the text.
static double text_contrast(const e2e_screen& with, const e2e_screen& without) {
    colour text = {0, 0, 0}, back = {0, 0, 0};
    double n = 0.0;
    for (int y = box_top; y < box_bottom; y++) {
        for (int x = box_left; x < box_right; x++) {
            const colour t = pixel_at(with, x, y), b = pixel_at(without, x, y);
            const colour full = {text_red + text_cover * b.r - b.r, -text_cover * b.g, -text_cover * b.b};
            const colour seen = {t.r - b.r, t.g - b.g, t.b - b.b};
            const double full2 = full.r * full.r + full.g * full.g + full.b * full.b;
            const double coverage = (seen.r * full.r + seen.g * full.g + seen.b * full.b) / full2;
            if (coverage < core_coverage) continue;
            text = {text.r + t.r, text.g + t.g, text.b + t.b};
            back = {back.r + b.r, back.g + b.g, back.b + b.b};
            n += 1.0;
        }
    }
    if (n == 0.0) return 0.0;
    return contrast({text.r / n, text.g / n, text.b / n}, {back.r / n, back.g / n, back.b / n});
}

// Contrast of the hint's text against its background in one screenshot, by redness alone.
static double redness_contrast(const e2e_screen& s) {
    struct pixel {
        double redness;
        colour c;
    };
    std::vector<pixel> pixels;
    for (int y = box_top; y < box_bottom; y++) {
        for (int x = box_left; x < box_right; x++) {
            const colour c = pixel_at(s, x, y);
            pixels.push_back({c.r - 0.5 * (c.g + c.b), c});
        }
    }
    std::sort(pixels.begin(), pixels.end(), [](const pixel& a, const pixel& b) { return a.redness < b.redness; });
    auto mean = [&](size_t from, size_t to) {
        colour m = {0, 0, 0};
        for (size_t i = from; i < to; i++) m = {m.r + pixels[i].c.r, m.g + pixels[i].c.g, m.b + pixels[i].c.b};
        const double n = double(to - from);
        return colour{m.r / n, m.g / n, m.b / n};
    };
    return contrast(mean(pixels.size() * 9 / 10, pixels.size()), mean(0, pixels.size() / 2));
}

int main(int argc, char** argv) {
    const uint64_t every = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4;
    course_session session = course_session_start("contrast");
    std::array<std::vector<std::pair<double, uint64_t>>, hint_count> seen, seen_by_redness;
    uint64_t frames = 0;
    const course_frame_function frame = [&] {
        loop_frame();
        frames++;
        if (current_level->index != level_index_tutorial || level_in_transition != 0 || frames % every != 0) return;
        const uint32_t hint = current_level->current_checkpoint;
        const e2e_screen with = e2e_screenshot(session.tree);
        // The frame presented again with no hint to show; the scene's picture is the one just drawn.
        current_level->current_checkpoint = hint_count;
        graphics_start_frame();
        graphics_end_frame();
        current_level->current_checkpoint = hint;
        const e2e_screen without = e2e_screenshot(session.tree);
        if (with.rgb.empty() || without.rgb.empty()) return;
        seen[hint].push_back({text_contrast(with, without), frames});
        seen_by_redness[hint].push_back({redness_contrast(with), frames});
    };
    course_log log;
    const bool finished = course_play_to_results(&log, frame);
    course_session_stop(&session);
    auto report = [](const char* title, std::array<std::vector<std::pair<double, uint64_t>>, hint_count> figures) {
        std::printf("%s\nhint  shots  lowest (frame)  10th pct  median\n", title);
        for (uint32_t i = 0; i < hint_count; i++) {
            std::vector<std::pair<double, uint64_t>>& v = figures[i];
            if (v.empty()) continue;
            std::sort(v.begin(), v.end());
            std::printf("%4u  %5zu  %6.2f (%5llu)  %8.2f  %6.2f\n", i, v.size(), v[0].first,
                        static_cast<unsigned long long>(v[0].second), v[v.size() / 10].first, v[v.size() / 2].first);
        }
    };
    report("text against the same pixels without it", seen);
    report("by redness (reddest tenth against the less red half)", seen_by_redness);
    return finished ? 0 : 1;
}

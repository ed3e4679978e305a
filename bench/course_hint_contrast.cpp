// bench/course_hint_contrast.cpp -- how well the tutorial's hints read where the scripted run shows
// them: contrast between the hint's text and its box over the scene, on screenshots of the run
//
//   xvfb-run -a -s "-screen 0 800x480x24" build/bench/course_hint_contrast [EVERY_NTH_FRAME]
//
// In each screenshot the hint box's pixels are split by redness: the reddest tenth is the text's core,
// the less red half is what the text stands on. The figure is the WCAG contrast ratio of their mean
// colours (1 is none; the text's colours are fixed, so over a white scene it cannot pass about 2.3).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "game/levels.h"
#include "game/loop.h"
#include "game/transitions.h"
#include "tests/support/course_script.h"
#include "tests/support/e2e_support.h"

// The hint box as the HUD draws it on the 800 x 480 window, less a pixel of its rim.
constexpr int box_left = 204, box_right = 596, box_top = 449, box_bottom = 471;
constexpr uint32_t hint_count = 5;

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

// Contrast of the hint's text against its background in one screenshot.
static double hint_contrast(const e2e_screen& s) {
    struct pixel {
        double redness;
        colour c;
    };
    std::vector<pixel> pixels;
    for (int y = box_top; y < box_bottom; y++) {
        for (int x = box_left; x < box_right; x++) {
            const colour c = {double(e2e_channel(s, x, y, 0)), double(e2e_channel(s, x, y, 1)),
                              double(e2e_channel(s, x, y, 2))};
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
    std::array<std::vector<std::pair<double, uint64_t>>, hint_count> seen;
    uint64_t frames = 0;
    const course_frame_function frame = [&] {
        loop_frame();
        frames++;
        if (current_level->index != level_index_tutorial || level_in_transition != 0 || frames % every != 0) return;
        const uint32_t hint = current_level->current_checkpoint;
        const e2e_screen s = e2e_screenshot(session.tree);
        if (!s.rgb.empty()) seen[hint].push_back({hint_contrast(s), frames});
    };
    course_log log;
    const bool finished = course_play_to_results(&log, frame);
    course_session_stop(&session);
    std::printf("hint  shots  lowest (frame)  10th pct  median\n");
    for (uint32_t i = 0; i < hint_count; i++) {
        std::vector<std::pair<double, uint64_t>> v = seen[i];
        if (v.empty()) continue;
        std::sort(v.begin(), v.end());
        std::printf("%4u  %5zu  %6.2f (%5llu)  %8.2f  %6.2f\n", i, v.size(), v[0].first,
                    static_cast<unsigned long long>(v[0].second), v[v.size() / 10].first, v[v.size() / 2].first);
    }
    return finished ? 0 : 1;
}

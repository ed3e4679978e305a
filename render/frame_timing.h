// render/frame_timing.h -- wall time of frame work on the real GL, and the floor it is held against
//
// GL_TIME_ELAPSED means nothing on llvmpipe, so work is timed on the wall clock up to a glFinish.
// The floor is the least a frame can cost here: two trivial full-screen passes set up as the real
// frame's passes are, and a buffer swap. Needs graphics_init first.
#pragma once
#include <functional>
#include <vector>

// Milliseconds of `work` followed by glFinish.
double frame_timing_ms(const std::function<void()>& work);
// Median milliseconds of `measured` runs of `work` after `warmup` untimed ones (shaders compile on
// their first use).
double frame_timing_median_ms(const std::function<void()>& work, int warmup, int measured);
// The floor frame's work; its two programs are built by this call.
std::function<void()> frame_timing_floor();
// The value at quantile q (0..1) of the samples, by the nearest rank; the samples get sorted.
double frame_timing_quantile(std::vector<double>* samples, double q);

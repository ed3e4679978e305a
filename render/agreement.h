// render/agreement.h -- whether the picture shows the world the physics walks in: from the camera, the
// surface a grid of pixels shows is compared with what the physics' rays meet along the same rays
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "physics/physics.h"
#include "util/tov_math.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr float agreement_picture_far = 100.0f; // world units: the scene pass's far distance
constexpr float agreement_focal_length = 1.6f;  // as post.vp builds the view rays
constexpr int32_t agreement_columns = 40;       // pixels sampled per view: a grid across the frame
constexpr int32_t agreement_rows = 24;
constexpr double agreement_needed = 0.995; // share of sampled pixels that must agree
constexpr float agreement_footprints_allowed =
    2.0f;                                         // picture and physics may differ by this many pixel radii
constexpr float agreement_distance_floor = 0.01f; // world units always allowed
constexpr float agreement_normal_min_dot = 0.9f; // hits agreeing in distance must face alike where not grazed

// ---- types -------------------------------------------------------------------------------------

// What one ray meets: the first surface's distance (0 for nothing within reach) and its normal.
struct agreement_answer {
    float distance; // world units
    vector3 normal;
};

enum agreement_verdict : uint8_t {
    agreement_same,    // picture and physics meet the same surface
    agreement_on_edge, // they differ on the pixel's own ray, but the pixel straddles an edge of a surface the
                       // physics meets
    agreement_differs, // the picture shows what the physics does not walk in, or the other way round
};

struct agreement_sample {
    int32_t x, y;             // the pixel, framebuffer pixels, y from the bottom
    query_ray ray;            // the view ray through the pixel's centre
    agreement_answer picture; // what the picture's trace meets
    agreement_answer physics; // what the physics' query meets
    agreement_verdict verdict;
};

struct agreement_report {
    std::vector<agreement_sample> samples; // row after row, from the bottom
    uint32_t agreed;                       // samples that agree, those on an edge included
    uint32_t on_edges;                     // samples that agree only on an edge within the pixel
    uint32_t hits; // samples whose physics ray meets a surface within the picture's reach
};

// ---- public functions --------------------------------------------------------------------------

// A fragment shader made of a level's render shader source with the kernel's main renamed
// kernel_main, followed by `probe_main`, a main of its own that may call trace().
std::string agreement_probe_source(const std::string& render_source, const char* probe_main);
// The render program of a probe that writes what the picture meets along every pixel's view ray
// (view_trace(), which starts from the frame's cone pass) as (distance, normal), zeros where the
// picture shows no surface; 0 when it does not build. The current level's cone programs, if any,
// run before it (graphics_pass_programs builds them for a probe that reads the cone passes).
uint32_t agreement_probe_program(const std::string& render_source);
// Samples the view from the camera through `probe_program` (drawn in the current level's place by the
// real scene pass, which is left as it was) and compares each sample with the physics' answer from
// the current query program.
agreement_report agreement_check(uint32_t probe_program);
double agreement_share(const agreement_report& report); // agreed / sampled, 0..1

// The physics' answers to any number of rays, asked query_max_rays at a time.
std::vector<agreement_answer> agreement_physics_answers(const std::vector<query_ray>& rays);
// Whether the picture's answer shows the surface the physics' answer meets along `direction`.
bool agreement_agree(const agreement_answer& physics, const agreement_answer& picture, vector3 direction,
                     float radius_per_unit);
float agreement_radius_per_unit(); // a pixel's radius per unit of distance along a view ray
vector3 agreement_pixel_direction(int32_t x,
                                  int32_t y); // unit view ray through a pixel's centre, y from the bottom

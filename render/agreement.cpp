// render/agreement.cpp -- whether the picture shows the world the physics walks in, sampled pixel by pixel
#include "render/agreement.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "game/camera.h"
#include "game/levels.h"
#include "render/graphics.h"

// ---- constants ---------------------------------------------------------------------------------

constexpr float least_slope = 0.002f; // cosine below which a ray counts as running along a surface
constexpr float grazing = 0.2f;       // cosine below which a surface is grazed
constexpr float edge_reach = 2.0f;    // pixel radii a straddled edge may lie off the pixel's ray
constexpr int32_t rgba = 4;           // floats per texel
constexpr const char* kernel_main_signature = "void main()";
constexpr const char* kernel_main_renamed = "void kernel_main()";

// The picture's first surface through every pixel: view_trace()'s answer, (distance, normal), or
// zeros for none within the picture's reach. Drawn as the frame's scene pass, after the cone passes of
// the current level's cone programs, where its march starts, as the picture's does.
constexpr const char* probe_main = R"(
void main() {
    vec4 hit = view_trace(normalize(pixel_ray));
    frag_color = hit.x < ray_limits.y ? hit : vec4(0.0);
}
)";

// ---- internal helpers (declared) ---------------------------------------------------------------

static std::vector<agreement_sample> sample_view(uint32_t probe_program);
static void confirm_straddled_edges(std::vector<agreement_sample>* samples, const std::vector<size_t>& which,
                                    float radius_per_unit);

// ---- public functions --------------------------------------------------------------------------

std::string agreement_probe_source(const std::string& render_source, const char* main_text) {
    std::string source = render_source;
    const size_t at = source.find(kernel_main_signature);
    if (at != std::string::npos) {
        source.replace(at, std::char_traits<char>::length(kernel_main_signature), kernel_main_renamed);
    }
    return source + main_text;
}

uint32_t agreement_probe_program(const std::string& render_source) {
    const std::string source = agreement_probe_source(render_source, probe_main);
    const uint32_t fragment = shader_create(source.c_str(), GL_FRAGMENT_SHADER);
    const uint32_t program = program_create(program_post_vp, shader_none, fragment);
    glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

agreement_report agreement_check(uint32_t probe_program) {
    const float radius_per_unit = agreement_radius_per_unit();
    agreement_report report = {sample_view(probe_program), 0, 0, 0};
    std::vector<query_ray> rays;
    for (const agreement_sample& s : report.samples) {
        rays.push_back(s.ray);
    }
    const std::vector<agreement_answer> physics = agreement_physics_answers(rays);
    std::vector<size_t> shown_not_met; // the picture shows a surface the physics' ray misses there
    for (size_t i = 0; i < report.samples.size(); i++) {
        agreement_sample& s = report.samples[i];
        s.physics = physics[i];
        report.hits += s.physics.distance > 0.0f && s.physics.distance <= agreement_picture_far ? 1 : 0;
        s.verdict = agreement_agree(s.physics, s.picture, s.ray.direction, radius_per_unit)
                        ? agreement_same
                        : agreement_differs;
        if (s.verdict == agreement_differs && s.picture.distance > 0.0f) {
            shown_not_met.push_back(i);
        }
    }
    confirm_straddled_edges(&report.samples, shown_not_met, radius_per_unit);
    for (const agreement_sample& s : report.samples) {
        report.agreed += s.verdict != agreement_differs ? 1 : 0;
        report.on_edges += s.verdict == agreement_on_edge ? 1 : 0;
    }
    return report;
}

double agreement_share(const agreement_report& report) {
    return report.samples.empty()
               ? 0.0
               : static_cast<double>(report.agreed) / static_cast<double>(report.samples.size());
}

std::vector<agreement_answer> agreement_physics_answers(const std::vector<query_ray>& rays) {
    std::vector<agreement_answer> answers;
    for (size_t first = 0; first < rays.size(); first += query_max_rays) {
        tov_svector* batch = tov_svector_create(sizeof(query_ray), query_max_rays, malloc, free);
        for (size_t i = first; i < std::min(rays.size(), first + query_max_rays); i++) {
            tov_svector_append(batch, &rays[i]);
        }
        tov_svector* results = physics_query_rays(batch);
        for (uint32_t i = 0; i < tov_svector_size(results); i++) {
            const query_result* r = static_cast<query_result*>(tov_svector_get(results, i));
            answers.push_back({r->distance, r->normal});
        }
        tov_svector_destroy(results);
        tov_svector_destroy(batch);
    }
    return answers;
}

// A marched picture stops within a pixel's radius of a surface, which along a ray grazing it (the
// physics' surface or the picture's) reaches farther; the physics' hits beyond the picture's reach
// count as none, up to that allowance. Where neither surface is grazed, both must face alike too.
bool agreement_agree(const agreement_answer& a, const agreement_answer& b, vector3 direction,
                     float radius_per_unit) {
    const float slope_a = a.distance > 0.0f ? std::fabs(vdot3(a.normal, direction)) : 1.0f;
    const float slope_b = b.distance > 0.0f ? std::fabs(vdot3(b.normal, direction)) : 1.0f;
    const float slope = std::max(std::min(slope_a, slope_b), least_slope);
    const auto allowed = [&](float distance) {
        return agreement_distance_floor + agreement_footprints_allowed * radius_per_unit * distance / slope;
    };
    if (b.distance == 0.0f) {
        return a.distance == 0.0f || a.distance > agreement_picture_far - allowed(agreement_picture_far);
    }
    if (a.distance == 0.0f) {
        return false;
    }
    const bool facing_alike = slope < grazing || vdot3(a.normal, b.normal) > agreement_normal_min_dot;
    return std::fabs(a.distance - b.distance) <= allowed(a.distance) && facing_alike;
}

float agreement_radius_per_unit() {
    return 1.0f / (gsettings.framebuffer_size.y * agreement_focal_length);
}

vector3 agreement_pixel_direction(int32_t x, int32_t y) {
    vector3 forward, up, side;
    camera_calculate_view_matrix(&forward, &up, &side);
    const float w = gsettings.framebuffer_size.x;
    const float h = gsettings.framebuffer_size.y;
    const float u = (2.0f * (static_cast<float>(x) + 0.5f) - w) / h;
    const float v = (2.0f * (static_cast<float>(y) + 0.5f) - h) / h;
    const float f = agreement_focal_length;
    return vnormalize3({forward.x * f + side.x * u + up.x * v, forward.y * f + side.y * u + up.y * v,
                       forward.z * f + side.z * u + up.z * v});
}

// ---- internal helpers --------------------------------------------------------------------------

// The rays through a grid of pixels, each with the picture's answer, drawn by the real scene pass.
static std::vector<agreement_sample> sample_view(uint32_t probe_program) {
    const int32_t w = static_cast<int32_t>(gsettings.framebuffer_size.x);
    const int32_t h = static_cast<int32_t>(gsettings.framebuffer_size.y);
    const uint32_t shown = current_level->render_program;
    current_level->render_program = probe_program;
    graphics_start_frame();
    graphics_scene_pass(); // the markers' light is no surface
    current_level->render_program = shown;
    std::vector<float> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * rgba);
    glBindTexture(GL_TEXTURE_2D, fbo_texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    std::vector<agreement_sample> samples;
    for (int32_t row = 0; row < agreement_rows; row++) {
        for (int32_t column = 0; column < agreement_columns; column++) {
            agreement_sample s = {};
            s.x = (2 * column + 1) * w / (2 * agreement_columns);
            s.y = (2 * row + 1) * h / (2 * agreement_rows);
            s.ray = {camera_position(), 0.0f, agreement_pixel_direction(s.x, s.y), 0.0f};
            const float* texel =
                &pixels[(static_cast<size_t>(s.y) * static_cast<size_t>(w) + static_cast<size_t>(s.x)) *
                        rgba];
            s.picture = {texel[0], {texel[1], texel[2], texel[3]}};
            samples.push_back(s);
        }
    }
    return samples;
}

// For samples where the picture shows a surface the physics' ray does not meet there: whether a
// physics ray aimed a little into that surface, no farther off the pixel's ray than edge_reach pixel
// radii, meets it, which tells an edge the pixel straddles from a surface that is not there.
static void confirm_straddled_edges(std::vector<agreement_sample>* samples, const std::vector<size_t>& which,
                                    float radius_per_unit) {
    std::vector<query_ray> into_surface;
    std::vector<float> expected;
    for (const size_t i : which) {
        const agreement_sample& s = (*samples)[i];
        const float t = s.picture.distance;
        const float inward = edge_reach * radius_per_unit * t;
        const vector3 d = s.ray.direction;
        const vector3 n = s.picture.normal;
        const vector3 to = {d.x * t - n.x * inward, d.y * t - n.y * inward, d.z * t - n.z * inward};
        into_surface.push_back({s.ray.origin, 0.0f, vnormalize3(to), 0.0f});
        expected.push_back(std::sqrt(vdot3(to, to)));
    }
    const std::vector<agreement_answer> probed = agreement_physics_answers(into_surface);
    for (size_t k = 0; k < which.size(); k++) {
        agreement_sample& s = (*samples)[which[k]];
        const agreement_answer aimed_at = {expected[k], s.picture.normal};
        if (agreement_agree(probed[k], aimed_at, into_surface[k].direction, radius_per_unit)) {
            s.verdict = agreement_on_edge;
        }
    }
}

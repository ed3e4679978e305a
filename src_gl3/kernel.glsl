// src_gl3/kernel.glsl -- last part of every scene shader: traces the view ray of each pixel and lights it
//
// Cost rules of the software rasteriser this must run on: pixels run in blocks of 4 x 2, and every
// block executes every instruction of the shader, both sides of every `if` and at least one pass
// through every loop; only further passes of a loop are skipped once no pixel of the block needs
// them. Square roots, divisions, exponentials and reads of uniforms cost many times an addition.
// So the cost of a pixel is the length of this program, weighted, plus the extra loop passes of its
// block. Hence: the march is clipped to the scene's bounds (and to its ground plane), over-relaxed,
// with a hit threshold that grows with distance, and starts where two cone passes over tiles of
// pixels (this file again, compiled with PICTURE_CONE_PASS, coarse tiles then fine ones) found all
// their rays clear; a scene that meets
// its solids in closed form (scene_trace) marches only its detail or nothing; shadows and occlusion
// are one pass over the scene each; sky and surfaces share one colour path; the camera's values come
// from post.vp; and every part a scene leaves out is left out of the program by the preprocessor
// (see sdf.glsl).

// ---- defaults for what the scene leaves out (the contract is at the top of sdf.glsl) ------------

#ifndef SCENE_HAS_BOUNDS
const vec3 scene_bounds_min = vec3(-sdf_default_reach);
const vec3 scene_bounds_max = vec3(sdf_default_reach);
#endif

#ifndef SCENE_HAS_ALBEDO
// Stone, paler on tops, which are paved in 2-unit slabs so that speed and distance read.
vec3 scene_albedo(vec3 p, vec3 n) {
    float top = step(0.5, n.y);
    vec2 grid = abs(fract(p.xz * 0.5) - 0.5);
    float joint = step(0.46, max(grid.x, grid.y)) * top;
    vec3 stone = mix(vec3(0.52, 0.46, 0.40), vec3(0.72, 0.69, 0.64), top);
    return stone * (1.0 - 0.35 * joint);
}
#endif

#ifndef SCENE_HAS_SHADOW
const int shadow_steps = 16;
const float shadow_start = 0.1;   // world units along the ray: clear of the surface the ray leaves
const float shadow_reach = 40.0;  // world units: farther solids cast nothing
const float shadow_least_step = 0.05;
const float shadow_stretch = 1.8; // each step is this many times the distance while the spheres overlap

// Soft shadow from the distance function: the ray is darkened by how narrowly it passes solids,
// relative to how far along it they are. Steps are stretched beyond the distance, as the picture's
// march does: a step whose sphere no longer overlaps the last one's may have jumped a thin solid,
// so the march goes back and takes a plain step from there. Every point sampled counts, the one
// beyond a jump too (inside a solid it puts out the light, as it should). Steps no longer than the
// least step are taken as they are, as the plain march took them. The darkest ratio
// d / (penumbra t) so far is kept as a fraction and compared crosswise, which saves a division a step.
float scene_shadow(vec3 origin, vec3 direction, float penumbra) {
    vec2 span = sdf_ray_box(origin, direction, scene_bounds_min, scene_bounds_max);
    float t_end = min(span.y, shadow_reach);
    float t = shadow_start;
    vec2 light = vec2(1.0);      // the darkest ratio so far as numerator and denominator
    float previous_radius = 0.0; // distance at the point the last step started from
    float step_length = 0.0;     // of the last step
    for (int i = 0; i < shadow_steps && t < t_end && light.x > 0.0; i++) {
        float d = scene(origin + direction * t);
        float reach = penumbra * t + sdf_epsilon;
        light = d * light.y < light.x * reach ? vec2(d, reach) : light;
        float plain_step = max(previous_radius, shadow_least_step); // from where the last step started
        bool overshot = step_length > plain_step && d + previous_radius < step_length;
        float next_step = overshot ? plain_step - step_length : max(d * shadow_stretch, shadow_least_step);
        t += next_step;
        step_length = overshot ? plain_step : next_step;
        previous_radius = overshot ? previous_radius : d;
    }
    return clamp(light.x / light.y, 0.0, 1.0);
}
#endif

// What the picture marches, and within which box: scene() itself, or only the detail a scene's
// trace leaves out.
#if !defined(SCENE_HAS_TRACE)
#define PICTURE_MARCHES
#define picture_distance scene
#define picture_box_min scene_bounds_min
#define picture_box_max scene_bounds_max
#elif defined(SCENE_HAS_DETAIL)
#define PICTURE_MARCHES
#define picture_distance scene_detail
#define picture_box_min scene_detail_min
#define picture_box_max scene_detail_max
#endif

const int march_steps = 192;           // enough for a floor grazed out to far_distance; blocks leave early
const float relaxation_margin = 0.9;   // share of the longest step the spheres' overlap would allow
const vec3 sun_direction = vec3(-0.5396, 0.4856, -0.6875); // from behind the menu view, to its right
const vec3 sun_color = vec3(2.1, 1.6, 1.05);
#ifdef SCENE_HAS_AIR
const vec3 sky_zenith = scene_sky_zenith;
const vec3 sky_horizon = scene_sky_horizon;
const vec3 fog_color = scene_fog_color;
const vec3 abyss_color = scene_abyss_color;
const float fog_density = scene_fog_density;
#else
const vec3 sky_zenith = vec3(0.09, 0.20, 0.50);
const vec3 sky_horizon = vec3(0.62, 0.64, 0.70);
const vec3 fog_color = vec3(0.52, 0.56, 0.66);
const vec3 abyss_color = vec3(0.16, 0.20, 0.30); // haze looking steeply down: depth below a course
const float fog_density = 0.012;       // per world unit
#endif
const vec3 ground_bounce = vec3(0.20, 0.17, 0.14); // ambient light from below
const vec3 sky_light = vec3(0.32, 0.38, 0.54);      // ambient light from above
const float occlusion_reach = 1.5;     // world units along the normal where occlusion is sampled
const float sun_penumbra = 0.05;       // shadow softening per unit of distance to the occluder
const float shadow_lift = 0.01;        // world units off the surface where shadow rays start
const float normal_step = 0.002;       // tap spacing of marched normals per unit of distance, and least spacing
const vec3 checkpoint_color = vec3(0.25, 1.4, 2.2);
const vec3 blink_color = vec3(2.2, 0.45, 1.9);
const vec3 pointer_light_color = vec3(3.0, 1.5, 0.5);
const vec3 course_ghost_color = vec3(0.45, 0.65, 1.0);
const vec3 course_record_color = vec3(1.1, 0.78, 0.18); // gold: the course record's ghost
const float course_ghost_radius = 0.3;      // world units: the ghost is an upright capsule this thick
const float course_ghost_axis_length = 1.2; // world units between the centres of its ends: 1.8 tall

// ---- finding the first surface --------------------------------------------------------------------

#ifdef PICTURE_MARCHES
// Sphere tracing of picture_distance between t and t_end: (t, 1.0) at a hit, (t_end, 0.0) otherwise.
// A surface counts as hit once it is nearer than the pixel's radius there. Steps are stretched
// (over-relaxed) as far as the two spheres at either end of a step may still overlap, judged from
// how fast the distance changed over the last step: nearly twice the distance along a surface the
// ray runs beside, hardly more than it head on. When they do not overlap, the step may have jumped
// a thin solid: the march goes back and takes a plain step from there. A step that lands beyond
// t_end is checked like any other, since it may have jumped a solid standing in front of t_end (a
// wall on the ground plane that ends the march); only a step beyond it that jumped nothing ends the
// march, with no hit. A ray that is still short of t_end after every step creeps beside a surface
// it never meets, and shows what lies beyond.
vec2 march(vec3 origin, vec3 direction, float t, float t_end) {
    float previous_radius = 0.0; // distance at the point the last step started from
    float step_length = 0.0;     // of the last step
    bool hit = false;
    bool beyond = false;         // the last step left the span without jumping a surface
    for (int i = 0; i < march_steps && !hit && !beyond; i++) {
        float radius = picture_distance(origin + direction * t);
        bool overshot = step_length > 0.0 && radius + previous_radius < step_length;
        beyond = !overshot && t > t_end;
        hit = !overshot && !beyond && radius < t * ray_limits.z;
        // The stretch 2 margin / (1 - slope), slope = min(change / step, 0), with one division.
        float step_held = max(step_length, sdf_epsilon);
        float stretch = max(relaxation_margin * 2.0 * step_held / (step_held - min(radius - previous_radius, 0.0)), 1.0);
        float next_step = overshot ? previous_radius - step_length : radius * stretch;
        t += hit ? 0.0 : next_step;
        step_length = overshot ? previous_radius : next_step;
        previous_radius = overshot ? previous_radius : radius;
    }
    return hit ? vec2(t, 1.0) : vec2(t_end, 0.0);
}

// The marched surface nearer than `first` along the ray between t and t_end, if there is one.
vec4 march_surface(vec3 origin, vec3 direction, float t, float t_end, vec4 first) {
    vec2 marched = march(origin, direction, t, t_end);
    vec3 p = origin + direction * marched.x;
    vec3 normal = SDF_NORMAL(picture_distance, p, max(marched.x, 1.0) * normal_step);
    return marched.y > 0.0 ? vec4(marched.x, normal) : first;
}
#endif

// ---- the cone passes --------------------------------------------------------------------------------
// Marching a ray from the eye repeats, pixel by pixel, the long first stretch that neighbouring
// pixels share: the open air before the first surface. A cone pass marches one cone per tile of
// pixels at a fraction of the resolution and hands every pixel of the tile the distance up to which
// none of their rays can meet a surface. The coarse pass (tiles of 8 x 8 pixels) marches from the
// eye; the fine pass (tiles of 4 x 4, each inside one coarse tile) goes on from its coarse tile's
// distance, and the picture's march starts from its fine tile's. A cone stops short of a surface by
// its own width, so the fine cones get nearer than the coarse ones, and four pixels' worth of
// marching near a surface (a floor seen at a grazing angle) is done once. Nothing but the time a
// frame takes can tell any of this apart: the march finds the same first surface, only from nearer.

#ifdef PICTURE_MARCHES
const int cone_steps = 96;
const float cone_closest = 1.2; // the march ends where the free sphere is this many times the cone's radius
#endif

#if defined(PICTURE_MARCHES) && defined(PICTURE_CONE_PASS)
// Pixel radii from a tile's centre ray within which lie the view rays of every pixel that reads the
// tile, worked out from the pass's size by render/graphics.cpp. Read once a texel of a pass at a
// sixteenth of the resolution or less, a uniform costs nothing that shows.
uniform float cone_reach;

// How far along the ray every ray within its cone (half-angle cone_reach pixel radii) is clear of
// surfaces, from t: each step's free sphere holds the cone's whole cross-section over the step. The
// march ends once the cone nearly touches a surface, where the pixels' own marches take over.
float cone_march(vec3 origin, vec3 direction, float t, float t_end) {
    float spread = cone_reach * ray_limits.z; // the cone's radius per unit of distance
    bool clear = true;
    for (int i = 0; i < cone_steps && clear && t < t_end; i++) {
        float radius = picture_distance(origin + direction * t);
        clear = radius > cone_closest * spread * t;
        // Every ray point within the cone between t and t + step lies inside the free sphere.
        t += clear ? (radius - spread * t) / (1.0 + spread) : 0.0;
    }
    return t;
}
#endif

#if defined(PICTURE_MARCHES) && defined(PICTURE_FINE_CONE_PASS)
uniform sampler2D cone_texture; // this frame's coarse cone pass, one texel per tile, on texture unit 0

// Where the march along the fine tile's centre ray may start: its coarse tile's clear distance.
float picture_start() {
    return max(texture(cone_texture, screen_uv).x, ray_limits.x);
}
#elif defined(PICTURE_MARCHES) && !defined(PICTURE_CONE_PASS)
uniform sampler2D fine_cone_texture; // this frame's fine cone pass, one texel per tile, on texture unit 1

// Where the march along this pixel's view ray may start: its fine tile's clear distance.
float picture_start() {
    return max(texture(fine_cone_texture, screen_uv).x, ray_limits.x);
}
#else
float picture_start() {
    return ray_limits.x;
}
#endif

// ---- shadows shared between neighbouring pixels ---------------------------------------------------
// A marched shadow costs a pixel about as many scene() calls as its view ray again, while the sun's
// light changes slowly across a surface. So where the default shadow march stands in, the coarse cone
// pass also follows each tile's centre ray to its surface and marches the shadow there, and a pixel blends
// the shadows of the four tile centres around it whose surfaces lie in its own surface's plane, as
// bilinear filtering weighs them. It marches its own only where none does: along the outline of a
// solid against what lies behind it, and on pieces smaller than a tile.

#if defined(PICTURE_MARCHES) && !defined(SCENE_HAS_SHADOW)
#define PICTURE_SHARES_SHADOWS
#endif

#if defined(PICTURE_SHARES_SHADOWS) && !defined(PICTURE_CONE_PASS)
uniform sampler2D cone_texture; // this frame's coarse cone pass, on texture unit 0

const float shared_plane_slack = 0.01;    // world units a tile's surface may lie off the pixel's plane,
const float shared_plane_footprints = 3.0; // and this many pixel radii at the tile's distance on top
const float shared_least_weight = 0.01;   // of the bilinear weights: less, and the pixel marches its own
const float shared_least_alike = 0.1;     // largest difference of the normals' upward parts: two surfaces
                                          // in one plane that face apart (a floor, a wall's foot) share nothing

// (sum of weight times shadow, sum of weight) over the four tiles around the pixel whose centre ray
// met a surface in the plane through p with normal n, facing about the same way. A tile's surface
// lies at its distance along its view ray as post.vp hands it down, not normalised (linear across the
// screen, so every tile's ray and its height over the plane follow from the pixel's own without a
// square root); its distance in world units is that times the ray's length, which across the few
// pixels between tile centres is the pixel's own ray's.
vec2 shared_shadow(vec3 p, vec3 n) {
    vec2 size = vec2(textureSize(cone_texture, 0));
    vec2 q = screen_uv * size - 0.5;
    vec2 base = floor(q);
    vec2 f = q - base;
    float eye_height = dot(eye_position - p, n); // the eye above the plane
    vec3 rise = vec3(dot(pixel_ray, n), dot(ray_per_uv_x, n), dot(ray_per_uv_y, n));
    float footprint = shared_plane_footprints * ray_limits.z * length(pixel_ray); // per unit along the ray
    vec2 sum = vec2(0.0);
    for (int k = 0; k < 4; k++) {
        vec2 corner = vec2(float(k & 1), float(k >> 1));
        vec2 texel = clamp(base + corner, vec2(0.0), size - 1.0);
        vec4 tile = texelFetch(cone_texture, ivec2(texel), 0);
        vec2 across = (texel + 0.5) / size - screen_uv;
        float off_plane = abs(eye_height + tile.y * (rise.x + rise.y * across.x + rise.z * across.y));
        bool in_plane = tile.y > 0.0 && abs(tile.w - n.y) < shared_least_alike &&
                        off_plane < shared_plane_slack + footprint * tile.y;
        vec2 bilinear = mix(1.0 - f, f, corner);
        sum += (in_plane ? bilinear.x * bilinear.y : 0.0) * vec2(tile.z, 1.0);
    }
    return sum;
}
#else
const float shared_least_weight = 0.01;
vec2 shared_shadow(vec3 p, vec3 n) {
    return vec2(0.0);
}
#endif

// ---- the first surface ----------------------------------------------------------------------------

// First surface along the ray beyond `start`, which no surface lies before: (distance, unit
// normal); distance far_distance when there is none.
vec4 trace_from(vec3 origin, vec3 direction, float start) {
#ifdef SCENE_HAS_TRACE
    vec4 first = scene_trace(origin, direction);
#else
    vec4 first = vec4(sdf_infinity, 0.0, 1.0, 0.0);
#endif
#ifdef SCENE_HAS_GROUND
    float t_ground = sdf_ray_ground(origin, direction, scene_ground);
    first = t_ground < first.x ? vec4(t_ground, 0.0, 1.0, 0.0) : first;
#endif
    first.x = min(first.x, ray_limits.y);
#ifdef PICTURE_MARCHES
    vec2 span = sdf_ray_box(origin, direction, picture_box_min, picture_box_max);
    first = march_surface(origin, direction, max(span.x, start), min(span.y, first.x), first);
#endif
    return first;
}

// First surface along any ray from near_distance on.
vec4 trace(vec3 origin, vec3 direction) {
    return trace_from(origin, direction, ray_limits.x);
}

// First surface along this pixel's view ray, as the frame's passes find it.
vec4 view_trace(vec3 direction) {
    return trace_from(eye_position, direction, picture_start());
}

// ---- light and air --------------------------------------------------------------------------------

// Colour of the air along a direction: the sky above the horizon, a haze that darkens looking down
// (so drops read as deep) below it, brightened toward the sun. Distant surfaces fade into it.
vec3 air(vec3 direction) {
    float height = max(direction.y, 0.0);
    vec3 sky = mix(sky_horizon, sky_zenith, height * (2.0 - height));
    vec3 haze = mix(fog_color, abyss_color, smoothstep(-0.05, -0.6, direction.y));
    float sun_amount = max(dot(direction, sun_direction), 0.0);
    float sun_amount2 = sun_amount * sun_amount;
    float sun_amount8 = sun_amount2 * sun_amount2 * sun_amount2 * sun_amount2;
    return mix(sky, haze, smoothstep(0.0, -0.05, direction.y)) + sun_color * (sun_amount8 * sun_amount8 * 0.2);
}

// The sun's disc itself, seen only where nothing stands in front of it.
vec3 sun_disc(vec3 direction) {
    return sun_color * (smoothstep(0.9992, 0.9996, dot(direction, sun_direction)) * 6.0);
}

// Glow of a point as seen along the ray, limited to what lies in front of the surface at t_max.
float point_glow(vec3 origin, vec3 direction, float t_max, vec3 point, float width) {
    float t = clamp(dot(point - origin, direction), 0.0, t_max);
    vec3 offset = origin + direction * t - point;
    return width * width / (dot(offset, offset) + width * width);
}

// ---- course markers ------------------------------------------------------------------------------
// What the game draws over every course, whatever its scene: the beacon of the next checkpoint, the
// blink target and the ghosts of the personal best and the course record. Shared additions of that
// kind (a mark on the ground) go here: light they cast on surfaces into course_light, what shows in
// front of the first surface into course_markers. Scenes that define SCENE_NO_MARKERS (the menu)
// compile neither.
//
// course_markers is not part of the scene pass: every pixel would pay for it, while the markers
// cover a small part of the view. This file compiled with PICTURE_MARKER_PASS draws them in a pass of
// their own (render/graphics.cpp), over the screen rectangle they can show in, added onto the scene
// pass's target; it reads the distance to each pixel's surface from that target's alpha. What the
// player sees is the same sum as when the scene pass added them itself. The rectangle holds the box
// each marker's light comes from (render/marker_rect.cpp): a marker added here needs its box there.

#ifndef SCENE_NO_MARKERS
// The next checkpoint counts once the feet are nearer than checkpoint_reach to its point. The beam is
// a tube of that radius around the point's vertical, seen as a thin glowing shell: brighter along its
// edges than where the view crosses it head on, and fading out close to the eye, so that a player
// inside it (or touching it) sees through it. The mark on the ground is where standing counts: the
// surface within checkpoint_reach of the point, with a ring along its edge whose outer rim is exactly
// that distance.
const float checkpoint_reach = 1.0;     // world units, the trigger distance of the checkpoints
const float beam_shell = 0.25;          // glow of the shell where the view crosses it head on
const vec2 beam_near_fade = vec2(1.5, 8.0); // world units from the eye over which the shell fades in
const float beam_edge_share = 0.15;     // least crossing cosine: caps the glow along the edges
const float beam_edge_width = 0.05;     // world units outside the tube over which its edge fades
const float beam_fade_height = 14.0;    // world units over which the beam fades as it rises
const float mark_ring_width = 0.15;     // world units, inside the trigger distance
const float mark_ring_light = 1.2;
const float mark_fill_light = 0.45;

// Where the view ray crosses the beam's shell in front of the surface at t_max, weighted by the
// length of the crossing: one over the cosine, seen from above, between the ray and the shell's
// normal (the same at both crossings), capped.
float beam_glow(vec3 origin, vec3 direction, float t_max, vec3 point) {
    vec2 q = origin.xz - point.xz;
    vec2 v = direction.xz;
    float a = max(dot(v, v), 1.0e-6);
    float b = dot(q, v);
    float c = dot(q, q) - checkpoint_reach * checkpoint_reach;
    float discriminant = b * b - a * c;
    float root = sqrt(max(discriminant, 0.0));
    // Rays that pass just outside the tube fade out over the width of the shell's edge glow.
    float edge = clamp(1.0 + discriminant / (a * 2.0 * checkpoint_reach * beam_edge_width), 0.0, 1.0);
    vec2 t = (vec2(-b) + vec2(-root, root)) / a;
    vec2 height = origin.y + direction.y * t - (point.y - checkpoint_reach);
    vec2 seen = step(0.0, t) * step(t, vec2(t_max)) * step(0.0, height) * exp2(-height / beam_fade_height) *
                smoothstep(beam_near_fade.x, beam_near_fade.y, t);
    float crossing = beam_shell / max(root / (checkpoint_reach * sqrt(a)), beam_edge_share);
    return edge * crossing * (seen.x + seen.y);
}

// Light the markers put on a surface point: the checkpoint's mark on tops within its reach.
vec3 course_light(vec3 p, vec3 n) {
    float reach = length(p - checkpoint.xyz);
    float soft = max(length(p - eye_position) * ray_limits.z, 0.01); // a pixel's footprint there
    float inside = 1.0 - smoothstep(checkpoint_reach - soft, checkpoint_reach, reach);
    float ring = inside * smoothstep(checkpoint_reach - mark_ring_width - soft, checkpoint_reach - mark_ring_width, reach);
    float top = step(0.5, n.y);
    return checkpoint_color * (checkpoint.w * top * (mark_fill_light * inside + mark_ring_light * ring));
}

// A ghost (the personal best's, or the course record's): a glassy upright capsule standing on
// figure.xyz, faint in its middle and bright toward its rim, added over the scene where it stands in
// front of the surface at t_max, as strongly as figure.w says (0 when there is none). The ray's
// closest approach to the capsule's axis is found in closed form, without a root: the ray is inside
// where that approach is nearer than the radius, and the approach's distance along the ray stands
// for the capsule's depth. No march and no branch: every pixel pays the same few instructions, ghost
// or not.
vec3 course_ghost(vec3 direction, float t_max, vec4 figure, vec3 color) {
    vec3 to_eye = eye_position - figure.xyz - vec3(0.0, course_ghost_radius, 0.0); // from the axis's lower end
    float along = dot(direction, to_eye);
    float up = (to_eye.y - direction.y * along) / max(1.0 - direction.y * direction.y, sdf_epsilon);
    float s = clamp(up, 0.0, course_ghost_axis_length); // the axis point nearest the ray
    float t = s * direction.y - along;           // the ray point nearest the axis
    vec3 gap = to_eye + direction * t - vec3(0.0, s, 0.0);
    float rim = dot(gap, gap) * (1.0 / (course_ghost_radius * course_ghost_radius));
    float inside = rim < 1.0 && t > 0.0 && t < t_max ? figure.w : 0.0;
    return color * (inside * (0.2 + 1.3 * rim * rim));
}

// The markers as seen along the view ray in front of the surface at t_max.
vec3 course_markers(vec3 direction, float t_max) {
    vec3 glow = checkpoint_color * (checkpoint.w * beam_glow(eye_position, direction, t_max, checkpoint.xyz));
    glow += blink_color * (blink.w * 1.2) *
            point_glow(eye_position, direction, t_max, blink.xyz + vec3(0.0, 0.6, 0.0), 0.25);
    glow += course_ghost(direction, t_max, ghost, course_ghost_color);
    glow += course_ghost(direction, t_max, course_record_ghost, course_record_color);
    return glow;
}
#endif

// ---- lighting a surface ---------------------------------------------------------------------------

// A scene may shade its corners from a cheaper distance than scene() (SCENE_HAS_OCCLUSION: float
// scene_occlusion(vec3 p), the same as scene() up to occlusion_reach wherever the shade shows; it may
// leave out pieces that shade nothing a player sees): the tap below is one call a pixel.
#ifndef SCENE_HAS_OCCLUSION
#define scene_occlusion scene
#endif

// Ambient occlusion from one tap of the distance field along the normal.
float occlusion(vec3 p, vec3 n) {
    return clamp(0.35 + 0.65 * scene_occlusion(p + n * occlusion_reach) / occlusion_reach, 0.35, 1.0);
}

// Light arriving at a surface point: the sun (shadowed), the sky and bounce (occluded), the level's lamps.
// Where the sun's light does not count (the sky, a face turned from the sun) or the neighbouring
// tiles' shadows stand in, the shadow is asked from a point above the scene's bounds instead, where a
// marched shadow ends after its first step.
vec3 lighting(vec3 p, vec3 n, bool surface) {
    float diffuse = max(dot(n, sun_direction), 0.0);
    float ambient = occlusion(p, n);
    vec2 shared = shared_shadow(p, n);
    bool shared_enough = shared.y >= shared_least_weight;
    vec3 shadow_origin = surface && diffuse > 0.0 && !shared_enough ? p + n * shadow_lift
                                                                    : vec3(0.0, scene_bounds_max.y + 1.0, 0.0);
    float own = scene_shadow(shadow_origin, sun_direction, sun_penumbra);
    vec3 light = sun_color * diffuse * (shared_enough ? shared.x / shared.y : own);
    light += mix(ground_bounce, sky_light, 0.5 + 0.5 * n.y) * ambient;
#ifdef SCENE_POINTER_LIGHT
    vec3 to_pointer = pointer_light.xyz - p;
    float falloff = 1.0 + 0.5 * dot(to_pointer, to_pointer);
    light += pointer_light_color * (pointer_light.w * 30.0) * max(dot(n, to_pointer), 0.0) / (falloff * falloff);
#endif
#ifndef SCENE_NO_MARKERS
    light += course_light(p, n);
#endif
    return light;
}

// What glows over the scene in front of the surface at t_max, besides the course markers.
vec3 glows(vec3 direction, float t_max) {
    vec3 glow = vec3(0.0);
#ifdef SCENE_POINTER_LIGHT
    glow += pointer_light_color * pointer_light.w * point_glow(eye_position, direction, t_max, pointer_light.xyz, 0.12);
#endif
    return glow;
}

#ifdef PICTURE_MARKER_PASS
uniform sampler2D surface_texture; // the scene pass's target as this frame drew it, on texture unit 0
#endif

// A cone pass writes its tile's clear distance (and the coarse one, sharing shadows, its centre ray's
// surface: distance along pixel_ray, 0 for none, shadow there and the normal's upward part); the
// picture its colour and the distance up to which the markers show in front of it; the marker pass
// the markers' light, to be added onto the picture.
void main() {
    vec3 direction = normalize(pixel_ray);
#if defined(PICTURE_MARKER_PASS) && !defined(SCENE_NO_MARKERS)
    frag_color = vec4(course_markers(direction, texelFetch(surface_texture, ivec2(gl_FragCoord.xy), 0).a), 0.0);
#elif defined(PICTURE_MARKER_PASS)
    frag_color = vec4(0.0);
#elif defined(PICTURE_CONE_PASS) && defined(PICTURE_MARCHES)
    float clear = cone_march(eye_position, direction, picture_start(), ray_limits.y);
    frag_color = vec4(clear);
#if defined(PICTURE_SHARES_SHADOWS) && !defined(PICTURE_FINE_CONE_PASS)
    // The tile's centre ray to its surface, and the sun's shadow there.
    vec4 hit = trace_from(eye_position, direction, clear);
    vec3 p = eye_position + direction * hit.x + hit.yzw * shadow_lift;
    float along = hit.x < ray_limits.y ? hit.x / length(pixel_ray) : 0.0;
    frag_color = vec4(clear, along, scene_shadow(p, sun_direction, sun_penumbra), hit.z);
#endif
#elif defined(PICTURE_CONE_PASS)
    frag_color = vec4(ray_limits.x);
#else
    vec4 hit = view_trace(direction);
    bool surface = hit.x < ray_limits.y;
    vec3 p = eye_position + direction * hit.x;
    vec3 n = hit.yzw;
    vec3 lit = scene_albedo(p, n) * lighting(p, n, surface);
    float fog = 1.0 - exp2(-hit.x * fog_density * 1.4427);
    vec3 air_color = air(direction);
    vec3 color = surface ? mix(lit, air_color, fog) : air_color + sun_disc(direction);
    // Past the far distance nothing is drawn, but a beacon a long stretch ahead must still show the
    // way: over the sky the markers are seen however far off they stand.
    float in_front = surface ? hit.x : sdf_infinity;
    frag_color = vec4(color + glows(direction, in_front), in_front);
#endif
}

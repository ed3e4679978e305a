// src_gl3/scenes/gauntlet.glsl -- the course "Gauntlet": every skill in turn along one long line of
// red basalt towers, three times over, each time higher: running and jumping down a broken runway, a
// wall run, a blink over a gap, a wall jump up to a ledge, a blink up a tall face, a drop, a second
// wall run, a second gap to blink and a face to blink up to the part's last tower, from which the
// next part's runway runs on
//
// Part one's feet positions (the course's first nine checkpoints): start (0, 19.2, -12) looking along
// +z; (0, 18.2, 75), (0, 18.2, 106), (0, 16.2, 138), (-4.1, 19.4, 153), (-6, 29.4, 175.5),
// (-6, 19.4, 198), (-6, 19.4, 222), (-6, 17.4, 252), (-6, 27.4, 267). Parts two and three are part one
// moved on and up by part_step, each after the one before (its towers stand far below the canyon
// floor, so raised they still rise from it), so that each part's runway continues the last part's top
// tower; the course's last seven checkpoints are part two's copies of the second, fifth, seventh and
// ninth and part three's of the second, fifth and ninth, the finish, none more than 131 beyond the
// last. The pieces follow the player's movement: a plain jump rises 2.45 and covers about 9.8 at
// full speed (10.7 landing 1 lower), a jump along a wall about 14.7, a jump off a wall lifts about 1.7
// more, a blink carries up to 18 from the eye. Each skill's piece is laid out as the tutorial's is, with the same margins: the wall runs cross
// 12-unit gaps 0.6 from their wall, the wall jump climbs 3.2 from a corridor 0.5 from its wall onto a
// ledge 2.5 beyond it, the blinks cross 14-unit gaps to tops 2 lower and climb 10-unit faces from 10
// before them. Every piece is a box of part one's table; a point tries the part it is in and the
// nearer neighbour, a ray only the parts it crosses, nearest first, so the whole course costs a pixel
// little more than one part.

#define SCENE_HAS_BOUNDS
const vec3 scene_bounds_min = vec3(-27.0, -60.0, -17.0); // a unit beyond every piece of every part
const vec3 scene_bounds_max = vec3(4.0, 46.2, 861.0);
#define SCENE_HAS_GROUND
const float scene_ground = -60.0; // the canyon floor, below the fall-out height: nobody stands on it
const float foot = -100.0;        // where the towers stand, under the canyon floor even when raised
#define SCENE_HAS_AIR
// A dry, clear afternoon over the red canyon: a thin haze, so that the towers read far down the line
// (the next beacon shows over the sky however far: the course's checkpoints lie up to 131 apart), and
// a deep red-brown below.
const vec3 scene_sky_zenith = vec3(0.14, 0.26, 0.52);
const vec3 scene_sky_horizon = vec3(0.84, 0.72, 0.60);
const vec3 scene_fog_color = vec3(0.76, 0.62, 0.52);
const vec3 scene_abyss_color = vec3(0.26, 0.12, 0.09);
const float scene_fog_density = 0.004; // per world unit

// The broken runway: three lengths, each lower than the last, across 7-unit gaps (jumped from about
// 0.5 before each edge); the first as high as the part's top tower, so that the next part's first
// length continues it.
const vec3 runway_a_min = vec3(-3.0, foot, -16.0);
const vec3 runway_a_max = vec3(3.0, 19.2, 30.0);
const vec3 runway_b_min = vec3(-3.0, foot, 37.0);
const vec3 runway_b_max = vec3(3.0, 19.0, 60.0);
const vec3 runway_c_min = vec3(-3.0, foot, 67.0);
const vec3 runway_c_max = vec3(3.0, 18.0, 90.0);
// The first wall run: a 12-unit gap to the far landing (top 18), along a wall whose face is 0.6 from
// the runway's middle line x = 0.
const vec3 wall_a_min = vec3(0.6, 14.0, 89.0);
const vec3 wall_a_max = vec3(1.6, 25.0, 103.0);
const vec3 landing_min = vec3(-3.0, foot, 102.0);
const vec3 landing_max = vec3(3.0, 18.0, 118.0);
// A 14-unit gap to blink over, down 2 to the corridor (top 16), whose wall (face 0.5 from x = 0) is
// jumped off onto the ledge (top 19.2, 3.2 higher) that starts 2.5 to the other side.
const vec3 corridor_min = vec3(-2.5, foot, 132.0);
const vec3 corridor_max = vec3(3.0, 16.0, 160.0);
const vec3 climb_wall_min = vec3(0.5, 16.0, 146.0);
const vec3 climb_wall_max = vec3(1.5, 25.0, 160.0);
const vec3 ledge_min = vec3(-10.0, foot, 149.0);
const vec3 ledge_max = vec3(-2.5, 19.2, 170.0);
// The first face to blink up: the high tower (top 29.2), 10 above the ledge; its far edge drops 10
// onto the next tower, 2 beyond it.
const vec3 high_min = vec3(-12.0, foot, 170.0);
const vec3 high_max = vec3(0.0, 29.2, 182.0);
const vec3 below_min = vec3(-12.0, foot, 184.0);
const vec3 below_max = vec3(0.0, 19.2, 204.0);
// The second wall run, with the wall on the other side (face 0.6 from the line x = -6), to the
// far tower (top 19.2).
const vec3 wall_b_min = vec3(-7.6, 15.2, 203.0);
const vec3 wall_b_max = vec3(-6.6, 26.2, 217.0);
const vec3 far_min = vec3(-12.0, foot, 216.0);
const vec3 far_max = vec3(0.0, 19.2, 232.0);
// The second gap to blink (14 wide, 2 down) to the last tower, and the finish tower 10 above it.
const vec3 last_min = vec3(-12.0, foot, 246.0);
const vec3 last_max = vec3(0.0, 17.2, 262.0);
const vec3 finish_min = vec3(-14.0, foot, 262.0);
const vec3 finish_max = vec3(2.0, 27.2, 276.0);
const vec3 finish_mark = vec3(-6.0, 27.2, 267.0);
// Every piece of part one is an axis-aligned box: lo and hi corners in pairs.
const int box_count = 14;
const vec3 boxes[2 * box_count] = vec3[](
    runway_a_min, runway_a_max,
    runway_b_min, runway_b_max,
    runway_c_min, runway_c_max,
    wall_a_min, wall_a_max,
    landing_min, landing_max,
    corridor_min, corridor_max,
    climb_wall_min, climb_wall_max,
    ledge_min, ledge_max,
    high_min, high_max,
    below_min, below_max,
    wall_b_min, wall_b_max,
    far_min, far_max,
    last_min, last_max,
    finish_min, finish_max);
// The places of the walls and of the faces to blink up in the table.
const int wall_a_box = 3;
const int climb_wall_box = 6;
const int high_box = 8;
const int wall_b_box = 10;
const int finish_box = 13;

// Parts two and three: part one again, each moved along by part_step from the one before. Every part
// lies within a slab part_step.z long along z, the first from part_z0.
const vec3 part_step = vec3(-6.0, 8.0, 292.0); // whole numbers: moving a point by it is exact
const float part_z0 = -16.0;
const int part_count = 3;

// The part whose slab holds z, the first or last one beyond them.
int part_at(float z) {
    return int(clamp(floor((z - part_z0) / part_step.z), 0.0, float(part_count - 1)));
}

float part_nearest(vec3 p) {
    float d = sdf_infinity;
    SDF_BOXES_NEAREST(boxes, 0, box_count)
    return d;
}

// The part p is in is tried, and the neighbour on the nearer side only where its slab is nearer than
// what was found; every other part lies a whole slab or more beyond the two. Moving p by whole units
// is exact, so a part's distances are part one's to the last bit.
float scene(vec3 p) {
    int k = part_at(p.z);
    float into = (p.z - part_z0) / part_step.z - float(k);
    int other = clamp(into < 0.5 ? k - 1 : k + 1, 0, part_count - 1);
    float d = part_nearest(p - float(k) * part_step);
    float to_other = into < 0.5 ? p.z - (part_z0 + float(k) * part_step.z)
                                : part_z0 + float(k + 1) * part_step.z - p.z;
    if (other != k && to_other < d) {
        d = min(d, part_nearest(p - float(other) * part_step));
    }
    float beyond = into < 0.5 ? part_z0 + float(k + 1) * part_step.z - p.z
                              : p.z - (part_z0 + float(k) * part_step.z);
    bool more = into < 0.5 ? k + 1 < part_count : k > 0;
    bool past_other = into < 0.5 ? k >= 2 : k + 2 < part_count;
    d = past_other ? min(d, to_other + part_step.z) : d;
    return more ? min(d, beyond) : d;
}

// The picture's shading of corners taps the part the point is in alone: scene() also bounds its
// distance by the slab of the next part, which is no surface and would shade the tops along every
// part's end; the one piece of another part within the tap's reach of 1.5 is the next runway, level
// with the top it continues, which shades that top no more than the top itself.
#define SCENE_HAS_OCCLUSION
float scene_occlusion(vec3 p) {
    return part_nearest(p - float(part_at(p.z)) * part_step);
}

void part_trace(vec3 origin, vec3 inverse, inout float t, inout vec3 faces) {
    SDF_BOXES_TRACE(boxes, 0, box_count)
}

void part_shadow(vec3 origin, vec3 inverse, float penumbra, inout float light) {
    SDF_BOXES_SHADOW(boxes, 0, box_count)
}

// The trace's loop over the parts beyond the origin's takes each part in two halves of seven pieces,
// in the order the ray meets them: every pixel runs the loop's first pass, so that pass is half a
// part. Each half's span along z holds all of its pieces (the halves overlap where the ledge starts
// beside the corridor's end).
const int half_count = 7;
const vec2 half_spans[2] = vec2[](vec2(runway_a_min.z, corridor_max.z), vec2(ledge_min.z, finish_max.z));

// One half of a part's pieces, the first or the second seven of the table, chosen per ray.
void half_trace(vec3 origin, vec3 inverse, bool second, inout float t, inout vec3 faces) {
    for (int i = 0; i < half_count; i++) {
        vec3 lo = second ? boxes[2 * (i + half_count)] : boxes[2 * i];
        vec3 hi = second ? boxes[2 * (i + half_count) + 1] : boxes[2 * i + 1];
        float before = t;
        sdf_trace_box(origin, inverse, lo, hi, t, faces);
        sdf_traced_index = t < before ? (second ? i + half_count : i) : sdf_traced_index;
    }
}

// The picture's rays start in the part their origin's slab belongs to, and only a ray that leaves that
// slab first goes on to the next parts. On the software rasteriser a loop's first pass costs every
// pixel, whether or not it needs it, while later passes cost only the pixels that go on; so the own
// part is traced or shaded outside any loop, and a loop holds only what few rays need.
//
// The trace ends where the ray leaves the bounds or meets the canyon floor, and at the first half part
// it cannot enter before the nearest entry found so far: half parts are met in turn along z, each
// entered no earlier than the one before, so no later one can hold a nearer entry.
#define SCENE_HAS_TRACE
vec4 scene_trace(vec3 origin, vec3 direction) {
    vec3 inverse = 1.0 / direction;
    vec2 span = sdf_ray_box(origin, direction, scene_bounds_min, scene_bounds_max);
    float limit = min(span.x <= span.y ? span.y : 0.0, sdf_ray_ground(origin, direction, scene_ground));
    float t = limit;
    vec3 faces = vec3(0.0);
    int part = part_at(origin.z);
    part_trace(origin - float(part) * part_step, inverse, t, faces);
    int step = inverse.z >= 0.0 ? 1 : -1;
    // Half parts k, two a part: from the next part's first half going on along +z, from the last
    // part's second half going back.
    for (int k = step > 0 ? 2 * part + 2 : 2 * part - 1; k >= 0 && k < 2 * part_count; k += step) {
        int other = k / 2;
        bool second = k - 2 * other == 1;
        vec2 half_span = (second ? half_spans[1] : half_spans[0]) + float(other) * part_step.z;
        float enter = ((step > 0 ? half_span.x : half_span.y) - origin.z) * inverse.z;
        if (enter >= t) break;
        half_trace(origin - float(other) * part_step, inverse, second, t, faces);
    }
    t = t < limit ? t : sdf_infinity;
    return vec4(t, sdf_entry_normal(direction, t, faces));
}

// A ray that rises leaves every piece behind once it has climbed the bounds' height, and a piece shades
// it only while the ray passes within the penumbra's share of the way to it: so past
// shadow_reach(direction, penumbra) along z from where it enters a part's slab, it meets nothing of
// that part or of any beyond. A ray that does not rise may reach any of them.
float shadow_reach(vec3 direction, float penumbra) {
    float climb = (1.0 + penumbra) * (scene_bounds_max.y - scene_bounds_min.y) + sdf_epsilon;
    return direction.y > 0.0 ? climb * abs(direction.z) / direction.y : sdf_infinity;
}

// The boxes of the part after the origin's, in the ray's direction along z, that lie within the reach
// of that part's near end. The picture's shadows all go toward the sun, so the compiler settles which
// boxes these are, and no pixel pays for the rest.
void next_part_shadow(vec3 origin, vec3 inverse, float penumbra, float reach, inout float light) {
    float edge = inverse.z >= 0.0 ? part_z0 : part_z0 + part_step.z;
    for (int i = 0; i < box_count; i++) {
        vec3 lo = boxes[2 * i];
        vec3 hi = boxes[2 * i + 1];
        if ((inverse.z >= 0.0 ? lo.z - edge : edge - hi.z) < reach) {
            sdf_shadow_box(origin, inverse, lo, hi, penumbra, light);
        }
    }
}

// The origin's own part, then the next within reach; the parts beyond only for a ray whose reach
// is longer than a part's slab, which the sun's is not.
#define SCENE_HAS_SHADOW
float scene_shadow(vec3 origin, vec3 direction, float penumbra) {
    vec3 inverse = 1.0 / direction;
    float light = 1.0;
    int part = part_at(origin.z);
    part_shadow(origin - float(part) * part_step, inverse, penumbra, light);
    int step = inverse.z >= 0.0 ? 1 : -1;
    int next = part + step;
    float reach = shadow_reach(direction, penumbra);
    if (reach <= part_step.z) {
        float shade = 1.0;
        next_part_shadow(origin - float(clamp(next, 0, part_count - 1)) * part_step, inverse, penumbra, reach,
                         shade);
        light = next >= 0 && next < part_count ? min(light, shade) : light;
    } else {
        for (; next >= 0 && next < part_count && light > 0.0; next += step) {
            part_shadow(origin - float(next) * part_step, inverse, penumbra, light);
        }
    }
    return light;
}

#define SCENE_HAS_ALBEDO
vec3 scene_albedo(vec3 p, vec3 n) {
    float top = step(0.5, n.y);
    // Where p lies in its part's copy of part one, and which of the part's boxes was met.
    vec3 local = p - float(part_at(p.z)) * part_step;
    int piece = sdf_traced_index;
    // Red basalt in tall columns 1.5 wide, each its own shade, darker toward the canyon.
    float along = dot(p.xz, abs(n.zx));
    float column = floor(along / 1.5);
    float seam = step(0.92, fract(along / 1.5));
    vec3 color = vec3(0.42, 0.17, 0.12) * (0.75 + 0.45 * sdf_hash(vec2(column, floor(p.y * 0.25))));
    color *= (1.0 - 0.4 * seam) * clamp((p.y + 60.0) / 80.0, 0.3, 1.0);
    // Walkable tops: pale grey flags 2 wide, a dark line down the middle of the way.
    vec2 grid = abs(fract(p.xz * 0.5) - 0.5);
    vec3 flags = vec3(0.70, 0.69, 0.66) * (1.0 - 0.3 * step(0.46, max(grid.x, grid.y)));
    float way = local.z < 160.0 ? local.x : local.x + 6.0;
    flags = mix(flags, vec3(0.25, 0.22, 0.20), step(abs(way), 0.12));
    // The finish, on the last part's last tower: rings around the last checkpoint.
    vec3 finish = finish_mark + float(part_count - 1) * part_step;
    float from_mark = length(p.xz - finish.xz);
    flags = mix(flags, vec3(0.75, 0.55, 0.15), step(0.5, fract(from_mark * 0.5)) * step(from_mark, 5.0) *
                                               step(finish.y - 0.2, p.y));
    color = mix(color, flags, top * step(0.0, p.y));
    // Walls to run along and to jump off: pale teal with a gold band at the height of a run.
    float walls = float(piece == wall_a_box || piece == climb_wall_box || piece == wall_b_box);
    float band = step(abs(fract((local.y - 1.0) / 6.0) - 0.5), 0.04);
    color = mix(color, mix(vec3(0.35, 0.62, 0.62), vec3(0.90, 0.75, 0.30), band), walls * (1.0 - top));
    // Faces to blink up: magenta rungs up their middle, the blink's own colour. The two faces' places
    // come from the piece met rather than from the trace's record of its corners, which the trace
    // then need not keep, box by box.
    bool high = piece == high_box;
    float face_z = high ? high_min.z : finish_min.z;
    float face_top = high ? high_max.y : finish_max.y;
    float faces = float(high || piece == finish_box) * step(local.z, face_z + 0.3);
    float rungs = step(abs(local.x + 6.0), 1.5) * step(0.6, fract(local.y * 0.5)) * step(local.y, face_top + 0.5);
    color = mix(color, vec3(0.80, 0.20, 0.70), faces * rungs * (1.0 - top));
    // The canyon floor.
    return p.y < scene_ground + 0.5 ? vec3(0.14, 0.10, 0.09) : color;
}

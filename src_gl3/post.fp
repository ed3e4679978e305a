// src_gl3/post.fp -- post-process pass: tone mapping, vignette and the static noise of fades and blinks
#version 150

// Every pixel runs every instruction here, so each effect is a few arithmetic operations, and the
// frame's values come from post.vp rather than from uniforms (see there why).
uniform sampler2D scene_texture; // the scene pass, on texture unit 0
noperspective in vec2 screen_uv; // 0..1 across the framebuffer
flat in vec4 static_noise;       // pattern offset in pixels (xy), scan line phase, noise strength 0..1

out vec4 frag_color;

const float vignette_strength = 0.35;
const float scan_line_period = 3.7; // pixels

float post_hash(vec2 p) {
    vec3 q = fract(vec3(p.xyx) * 0.1031);
    q += dot(q, q.yzx + 33.33);
    return fract((q.x + q.y) * q.z);
}

void main() {
    vec3 hdr = texture(scene_texture, screen_uv).rgb;
    // Filmic curve on linear light, then the display's gamma (2.2, closely, from a square root).
    vec3 mapped = clamp(hdr * (2.51 * hdr + 0.03) / (hdr * (2.43 * hdr + 0.59) + 0.14), 0.0, 1.0);
    vec3 root = sqrt(mapped);
    vec3 color = root * (1.1 - 0.1 * root);
    vec2 centred = screen_uv - 0.5;
    color *= 1.0 - vignette_strength * dot(centred, centred) * 2.0;

    // One hash a pixel and frame: static when the picture fades, dither against banding otherwise.
    float grain = post_hash(gl_FragCoord.xy + static_noise.xy);
    // Static replaces the picture as the fade deepens; scan lines make it read as a signal breaking up.
    float scan = 0.85 + 0.3 * abs(fract(gl_FragCoord.y / scan_line_period + static_noise.z) - 0.5);
    color = mix(color, vec3(grain * scan), static_noise.w);
    color += (grain - 0.5) / 255.0;
    frag_color = vec4(color, 1.0);
}

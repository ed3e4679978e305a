// src_gl3/post.fp -- post-process pass: tone mapping, vignette and the static noise of fades and blinks
#version 150

uniform sampler2D scene_texture; // the scene pass, on texture unit 0
uniform vec2 fbo_size;           // framebuffer pixels
uniform float time;              // seconds, not wrapped
uniform float noise_strength;    // 0 clean picture, 1 nothing but static

out vec4 frag_color;

const float vignette_strength = 0.35;
const float static_frame_rate = 60.0; // new static pattern this many times a second

float post_hash(vec2 p) {
    vec3 q = fract(vec3(p.xyx) * 0.1031);
    q += dot(q, q.yzx + 33.33);
    return fract((q.x + q.y) * q.z);
}

void main() {
    vec2 uv = gl_FragCoord.xy / fbo_size;
    vec3 hdr = texture(scene_texture, uv).rgb;
    // Filmic curve on linear light, then the display's gamma.
    vec3 mapped = hdr * (2.51 * hdr + 0.03) / (hdr * (2.43 * hdr + 0.59) + 0.14);
    vec3 color = pow(clamp(mapped, 0.0, 1.0), vec3(1.0 / 2.2));
    vec2 centred = uv - 0.5;
    color *= 1.0 - vignette_strength * dot(centred, centred) * 2.0;

    float frame_seed = floor(time * static_frame_rate);
    float grain = post_hash(gl_FragCoord.xy + vec2(frame_seed * 37.0, frame_seed * 113.0));
    float strength = clamp(noise_strength, 0.0, 1.0);
    // Static replaces the picture as the fade deepens; scan lines make it read as a signal breaking up.
    float scan = 0.85 + 0.15 * sin(gl_FragCoord.y * 1.7 + time * 40.0);
    vec3 static_color = vec3(grain * scan);
    color = mix(color, static_color, strength);
    color += (post_hash(gl_FragCoord.xy + 0.5) - 0.5) / 255.0; // dither against banding
    frag_color = vec4(color, 1.0);
}

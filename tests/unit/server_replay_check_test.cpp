// tests/unit/server_replay_check_test.cpp -- which steps between frames the replay checks take as
// ones the movement can make: running, jumping, falling, blinks and their energy
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "server/scores_replay.h"

namespace {

constexpr float run_step = 0.19f;        // units across per frame, a little under running speed
constexpr float gravity_step = 0.00815f; // units a fall grows by per frame (gravity's 0.489 units/s)

// Frames built step by step from the origin.
struct path {
    std::vector<run_recording_pose> frames{{{0.0f, 0.0f, 0.0f}, 0.0f}};
    vector3 at() const { return frames.back().position; }
    void to(vector3 p) { frames.push_back({p, 0.0f}); }
    void step(vector3 d, int times = 1) {
        for (int i = 0; i < times; i++) to(vadd3(at(), d));
    }
    // A fall from rest over `frames` frames, each frame's fall one gravity step longer.
    void fall(int count, float growth) {
        float speed = 0.0f;
        for (int i = 0; i < count; i++) {
            speed += growth;
            step({0.0f, -speed, 0.0f});
        }
    }
    // A blink to `offset` from here as the physics travels it: halving frames, then the arrival
    // with one running step.
    void blink(vector3 offset) {
        const vector3 target = vadd3(at(), offset);
        for (int i = 0; i < 11; i++) to(vadd3(at(), vmuls3(vsub3(target, at()), 0.5f)));
        to(vadd3(target, {run_step, 0.0f, 0.0f}));
    }
    void stand(int count) { step({0.0f, 0.0f, 0.0f}, count); }
};

struct step_case {
    const char* name;
    bool possible;
    std::function<void(path*)> make;
};

TEST(server_replay_check, steps_the_movement_can_make_and_ones_it_cannot) {
    const std::vector<step_case> cases = {
        {"running along", true, [](path* p) { p->step({run_step, 0.0f, 0.0f}, 50); }},
        {"running and strafing in the air", true, [](path* p) { p->step({0.2f, 0.0f, 0.1166f}, 20); }},
        {"a wall slide's extra half step", true, [](path* p) { p->step({0.45f, 0.0f, 0.0f}, 5); }},
        {"a jump's rise and a landing lift", true, [](path* p) { p->step({0.0f, 0.2333f, 0.0f}, 3); p->step({0.0f, 0.3f, 0.0f}); }},
        {"a long fall sped up by gravity alone", true, [](path* p) { p->fall(150, gravity_step); }},
        {"a fall that does not slow down at once", true, [](path* p) { p->fall(30, gravity_step); p->stand(1); p->step({0.0f, -0.24f, 0.0f}); }},
        {"a blink, then another straight away", true, [](path* p) { p->blink({12.0f, 2.0f, 5.0f}); p->blink({-10.0f, 0.0f, 8.0f}); }},
        {"a blink that keeps the fall it interrupted", true, [](path* p) { p->fall(40, gravity_step); p->blink({0.0f, 0.0f, 15.0f}); p->fall(1, 0.33f); }},
        {"a run that finishes during a blink's travel", true, [](path* p) { p->blink({0.0f, 0.0f, 15.0f}); p->frames.resize(p->frames.size() - 5); }},
        {"energy back after a rest", true, [](path* p) { p->blink({15.0f, 0.0f, 0.0f}); p->blink({15.0f, 0.0f, 0.0f}); p->stand(130); p->blink({15.0f, 0.0f, 0.0f}); }},
        {"running too fast", false, [](path* p) { p->step({0.5f, 0.0f, 0.0f}, 3); }},
        {"rising too fast", false, [](path* p) { p->step({0.0f, 0.35f, 0.0f}); p->stand(20); }},
        {"a last frame beyond any blink's reach", false, [](path* p) { p->step({0.0f, 0.0f, 10.5f}); }},
        {"falling faster than gravity allows", false, [](path* p) { p->fall(20, 2.0f * gravity_step); }},
        {"a jump across the course in one frame", false, [](path* p) { p->step({40.0f, 0.0f, 0.0f}); p->stand(20); }},
        {"a third blink without the energy", false, [](path* p) { for (int i = 0; i < 3; i++) p->blink({15.0f, 0.0f, 0.0f}); }},
        {"a blink longer than energy allows", false, [](path* p) { p->blink({0.0f, 0.0f, 40.0f}); }},
        {"a travel that does not halve the way", false, [](path* p) { p->blink({15.0f, 0.0f, 0.0f}); p->frames[5].position.z += 0.5f; }},
    };
    for (const step_case& c : cases) {
        SCOPED_TRACE(c.name);
        path p;
        p.stand(2);
        c.make(&p);
        run_recording run{};
        run.frames = p.frames;
        EXPECT_EQ(c.possible, scores_replay_steps_possible(&run));
    }
}

} // namespace

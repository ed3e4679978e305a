// tools/sound_designs.h -- the game's five sounds, each synthesised as mono samples at sound_rate
#pragma once
#include <vector>

std::vector<float> sound_design_run();        // seamless loop: two soft footfalls at a running cadence
std::vector<float> sound_design_wind();       // seamless loop: filtered noise with slow swells and gusts
std::vector<float> sound_design_checkpoint(); // short bright two-note chime
std::vector<float> sound_design_thud();       // heavy low impact
std::vector<float> sound_design_blink_fail(); // short dull buzz

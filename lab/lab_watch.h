// lab/lab_watch.h -- noticing on disk that a scene file or a shared GLSL file has changed (inotify)
#pragma once
#include <cstdint>

// Watches the directory holding the scene (for the scene's own name) and the shared GLSL directory
// (for any name), so a file an editor replaces, deletes or writes anew is noticed like one written in
// place. False when inotify cannot watch them; the lab then runs without reloading.
bool lab_watch_start(const char* scene_path, const char* shared_directory);
// Reads what happened since the last call without waiting. True once after a change, when nothing
// more has happened for a short settling time (an editor's save can take several writes), so one
// save is one rebuild. `now_micros` is the program clock.
bool lab_watch_changed(uint64_t now_micros);
void lab_watch_stop();

// lab/lab_watch.cpp -- noticing on disk that a scene file or a shared GLSL file has changed (inotify)
#include "lab/lab_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

// ---- constants ---------------------------------------------------------------------------------

constexpr uint64_t settle_micros = 50000; // quiet time after the last event before a change counts
constexpr uint32_t watched_events = IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr size_t event_buffer_size = 4096; // bytes read at once; holds many events with their names

// ---- state -------------------------------------------------------------------------------------

// Owned here; set by lab_watch_start, cleared by lab_watch_stop.
static int notify_fd = -1;
static int scene_watch = -1;       // the scene's directory
static int shared_watch = -1;      // the shared GLSL directory (may be the same watch)
static std::string scene_name;     // the scene file's name within its directory
static bool pending = false;       // a change was seen and not yet reported
static uint64_t last_event_micros; // program clock at the latest relevant event

// ---- internal helpers (declared) ---------------------------------------------------------------

static bool relevant(const inotify_event* event);

// ---- public functions --------------------------------------------------------------------------

bool lab_watch_start(const char* scene_path, const char* shared_directory) {
    const std::string path = scene_path;
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    scene_name = slash == std::string::npos ? path : path.substr(slash + 1);
    notify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify_fd < 0) {
        return false;
    }
    // A directory watched twice gives the same watch descriptor back.
    scene_watch = inotify_add_watch(notify_fd, directory.c_str(), watched_events);
    shared_watch = inotify_add_watch(notify_fd, shared_directory, watched_events);
    pending = false;
    return scene_watch >= 0 && shared_watch >= 0;
}

bool lab_watch_changed(uint64_t now_micros) {
    if (notify_fd < 0) {
        return false;
    }
    alignas(inotify_event) char buffer[event_buffer_size];
    ssize_t got = 0;
    while ((got = read(notify_fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (relevant(event)) {
                pending = true;
                last_event_micros = now_micros;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (pending && now_micros - last_event_micros >= settle_micros) {
        pending = false;
        return true;
    }
    return false;
}

void lab_watch_stop() {
    if (notify_fd >= 0) {
        close(notify_fd);
    }
    notify_fd = -1;
    scene_watch = -1;
    shared_watch = -1;
}

// ---- internal helpers --------------------------------------------------------------------------

// Any file in the shared directory; in the scene's directory only the scene itself. An event on a
// watched directory itself (no name) counts too: it is gone or moved.
static bool relevant(const inotify_event* event) {
    if (event->wd == shared_watch || event->len == 0) {
        return true;
    }
    return event->wd == scene_watch && scene_name == event->name;
}

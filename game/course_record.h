// game/course_record.h -- racing the course record: its run fetched from the score server in the
// background when a course starts, its ghost and its label, and a finished run's recording uploaded
//
// Nothing here waits on the network. A fetch and an upload each run on a thread of their own that
// only talks to the server and checks its answer; the frame loop looks once a frame whether one has
// ended (course_record_frame_update) and takes its result over. A fetch that has not ended when the
// next course starts is forgotten, and so is its answer.
#pragma once
#include <cstdint>

#include "game/best_run.h"
#include "net/score_protocol.h"

constexpr uint32_t course_record_rank_asked = 1; // the record itself, or the best-ranked run below it with a replay

// The run that is raced, as the server sent it.
struct course_record {
    uint32_t rank;     // its place on the course's table, 1 for the record
    score_entry entry; // course, time and holder's name as on the table
    best_run run;      // its recording, checked like a personal best file
};

extern course_record course_record_shown; // owned here; valid while course_record_valid
extern bool course_record_valid;          // owned here; set when a checked answer arrives, cleared when a course starts

// A course's level was loaded: forget the record shown and ask the server for this course's.
void course_record_course_started(uint32_t course, uint32_t checkpoint_count);
// Every frame: takes over a fetch or an upload that ended; prints one line for an answer that failed
// its checks or an upload the server refused. Never waits.
void course_record_frame_update();
// A fetch or an upload has not been taken over yet.
bool course_record_busy();
// Where the record's ghost is in this frame: the record's pose at the current run's game time, held
// at its finish. False when none is shown: no record, no course run, a fade running, or the record
// is the player's own personal best (whose ghost already runs).
bool course_record_ghost(best_run_pose* pose);
// After a finished ranked run's submit and list exchanges: sends its entry and recording to the
// server in the background.
void course_record_upload(const score_entry* entry, const best_run* run);
// Forgets the record and any fetch or upload under way (their threads end on their own).
void course_record_clear();

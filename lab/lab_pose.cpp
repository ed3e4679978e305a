// lab/lab_pose.cpp -- the player's pose as a line ready to paste into the course table, and back
#include "lab/lab_pose.h"

#include <charconv>
#include <cstdio>

// ---- constants ---------------------------------------------------------------------------------

constexpr size_t number_capacity = 32; // characters of the longest float text, with room to spare

// ---- internal helpers (declared) ---------------------------------------------------------------

static std::string literal(float value);

// ---- public functions --------------------------------------------------------------------------

std::string lab_pose_line(lab_pose pose) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "{" + std::string.
    std::string line(1, '{');
    line.append(literal(pose.position.x)).append(", ").append(literal(pose.position.y)).append(", ");
    line.append(literal(pose.position.z)).append("}, ").append(literal(pose.yaw)).append(", ");
    return line.append(literal(pose.pitch)).append(",");
}

bool lab_pose_parse(const char* line, lab_pose* pose) {
    lab_pose read = {};
    int used = 0;
    const int fields = std::sscanf(line, " {%ff , %ff , %ff } , %ff , %ff %n", &read.position.x,
                                   &read.position.y, &read.position.z, &read.yaw, &read.pitch, &used);
    if (fields != 5 || used == 0) {
        return false;
    }
    const char* tail = line + used;
    if (*tail == ',') {
        tail++;
    }
    while (*tail == ' ' || *tail == '\t' || *tail == '\n' || *tail == '\r') {
        tail++;
    }
    if (*tail != '\0') {
        return false;
    }
    *pose = read;
    return true;
}

// ---- internal helpers --------------------------------------------------------------------------

// The shortest decimal that reads back as `value`, with a decimal point so that the f suffix makes
// a float literal ("2" would make "2f", which is not one).
static std::string literal(float value) {
    char text[number_capacity];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
    std::string number(text, written.ptr);
    if (number.find_first_of(".e") == std::string::npos) {
        number += ".0";
    }
    return number + "f";
}

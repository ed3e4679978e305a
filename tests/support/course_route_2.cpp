// tests/support/course_route_2.cpp -- course 2's route from its start to its last checkpoint (none yet)
#include "tests/support/course_script.h"

const course_route course_route_2 = {nullptr, 0};

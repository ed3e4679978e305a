// tests/support/course_route_1.cpp -- course 1's route from its start to its last checkpoint (none yet)
#include "tests/support/course_script.h"

const course_route course_route_1 = {nullptr, 0};

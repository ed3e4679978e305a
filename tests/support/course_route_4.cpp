// tests/support/course_route_4.cpp -- course 4's route from its start to its last checkpoint (none yet)
#include "tests/support/course_script.h"

const course_route course_route_4 = {nullptr, 0};

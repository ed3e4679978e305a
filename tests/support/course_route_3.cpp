// tests/support/course_route_3.cpp -- course 3's route from its start to its last checkpoint (none yet)
#include "tests/support/course_script.h"

const course_route course_route_3 = {nullptr, 0};

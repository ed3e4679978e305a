// lab/lab_main.cpp -- vantor-lab's entry point: vantor-lab PATH/TO/scene.glsl [--course N]
#include <cstdlib>

#include "lab/lab.h"

int main(int argc, char** argv) {
    lab_options options;
    if (!lab_parse_arguments(argc, argv, &options)) {
        return lab_exit_usage;
    }
    lab_startup(options);
    lab_run();
    lab_shutdown();
    return EXIT_SUCCESS;
}

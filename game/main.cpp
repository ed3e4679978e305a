// game/main.cpp -- the game's entry point
#include "game/loop.h"

int main() {
    loop_startup();
    loop_run();
    loop_shutdown();
    return 0;
}

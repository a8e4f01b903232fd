// vx_emulator: emulates one controller of the test lab.
#include <cstdio>

int main() {
    std::puts("vx_emulator: not built yet");
    return 0;
}

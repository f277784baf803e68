// Until the window exists the program only says so.
#include <cstdio>

int main() {
    std::fprintf(stderr, "qevw: the desktop window is not built yet; nothing to run.\n");
    return 1;
}

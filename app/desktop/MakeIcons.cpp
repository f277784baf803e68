// Writes the program's icon as PNG files for installation: qevw-<size>.png in a folder.
#include "app/desktop/Pictures.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

// Each SIZE argument makes one file, so "out 16 48" writes out/qevw-16.png and out/qevw-48.png.
int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER SIZE...\n", argv[0]);
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        const std::string png = QevIconPng(size);
        const std::string name = std::string(argv[1]) + "/qevw-" + argv[i] + ".png";
        std::ofstream out(name, std::ios::binary);
        out.write(png.data(), static_cast<std::streamsize>(png.size()));
        // Tested after the write, so one check covers an empty picture and a file that did not
        // open. The first failure ends the run.
        if (png.empty() || !out) {
            std::fprintf(stderr, "cannot write %s\n", name.c_str());
            return 1;
        }
    }
    return 0;
}

// The program's own pictures, drawn at start-up so no image files need installing.
#pragma once

#include <string>

// A small pocket computer on a cable, as PNG bytes of size x size pixels.
std::string QevIconPng(int size);

#include "serial/CommLine.h"

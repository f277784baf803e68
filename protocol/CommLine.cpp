#include "protocol/CommLine.h"

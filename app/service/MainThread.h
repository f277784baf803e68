// The main thread's rule: nothing an event handler raises is carried out of the loop.
#pragma once

#include <functional>

// Runs fn; what it raises goes to the central handler and never out of a timer, a watched
// descriptor's callback or a posted call.
void Guarded(const std::function<void()>& fn);

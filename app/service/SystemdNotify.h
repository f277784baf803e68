// The service's notices to systemd (sd_notify): READY=1 with the status once it serves,
// STATUS= as the line changes, a few a second at most, and STOPPING=1 at the close.
#pragma once

#include "app/service/ServiceNotifier.h"

#include <memory>

// The notifier for the manager NOTIFY_SOCKET names; nothing when it is unset or empty (no
// manager listens).
std::unique_ptr<TServiceNotifier> MakeSystemdNotifier();

// The directory tree each drive was given, held by identity: the root a confined drive
// stays beneath, and the tree a read-only drive keeps unchanged for every drive.
#pragma once

#include "host/HostScope.h"

class DriveContext;
class TDriveSet;

// Holds the drive's tree (its directory as the window or the settings gave it) as it is
// now; what the drive reaches confined lies beneath this directory from here on.
void HoldTree(DriveContext* context);
// Where a directory text may lead: confined, beneath the held tree alone.
platform::THostScope TreeScope(const DriveContext* context, bool confined);
// The held trees of the set's read-only drives: no drive changes anything inside them.
std::vector<platform::THeldDirectory> ReadOnlyTrees(const TDriveSet& set);
// Whether a confined drive's tree no longer sits at its path (renamed, removed, replaced
// by a link): it then reaches nothing, and says so once until its directory is set again.
bool TreeGone(DriveContext* context);

// The directory tree a drive was given, held by identity: the root a confined drive stays
// beneath, and the tree a read-only drive keeps unchanged for every drive. It knows the
// tree's path only as its holder hands it over.
#pragma once

#include "host/HeldDirectory.h"
#include "host/HostScope.h"

class TDriveTree {
public:
    TDriveTree() = default;
    // The same held directory, with the line that it is gone left to its first holder (a
    // scratch listing of the drive says nothing of its own).
    static TDriveTree Quiet(const TDriveTree& like);

    // Holds the tree at path (the drive's directory as the window or the settings gave it)
    // as it is now; what the drive reaches confined lies beneath it from here on.
    void Hold(const char* path);
    const host::THeldDirectory& Directory() const { return FDirectory; }
    // Where a directory text may lead: confined, beneath the held tree alone.
    host::THostScope Scope(bool confined) const;
    // Whether the tree given at path no longer sits there (renamed, removed, replaced by a
    // link): the drive then reaches nothing, and says so once, by its letter, until its
    // tree is held again. An empty path holds no tree, which is never gone.
    bool Gone(const char* path, char letter);

private:
    host::THeldDirectory FDirectory;
    bool FGoneShown = false; // the line that the tree is gone was printed
};

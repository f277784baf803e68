/*
 * Ties a drive to one held directory: Hold takes it, Scope lends it as a root, and Gone checks it
 * against the caller's path.
 */
#include "drives/DriveTree.h"

#include <cstdio>

TDriveTree TDriveTree::Quiet(const TDriveTree& like) {
    TDriveTree tree;
    tree.FDirectory = like.FDirectory;
    // Counts as already printed, so Gone still returns true here but stays silent.
    tree.FGoneShown = true;
    return tree;
}

void TDriveTree::Hold(const char* path) {
    FDirectory = host::THeldDirectory::Take(path);
    FGoneShown = false;
}

host::THostScope TDriveTree::Scope(bool confined) const {
    host::THostScope scope;
    // The scope keeps a pointer into this object, which must outlive it.
    if (confined)
        scope.root = &FDirectory;
    return scope;
}

bool TDriveTree::Gone(const char* path, char letter) {
    if (path[0] == '\0' || FDirectory.StillAtPath())
        return false;
    // Only Hold clears the flag, so a tree that returns and goes again prints nothing.
    if (!FGoneShown) {
        std::printf(" [ Directory gone ] %c: '%s' is no longer the directory the drive was "
                    "given (renamed, removed or replaced): nothing on the drive is reached "
                    "until its directory is chosen again\n",
                    letter, path);
        std::fflush(stdout);
        FGoneShown = true;
    }
    return true;
}

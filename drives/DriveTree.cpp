#include "drives/DriveTree.h"

#include "drives/DriveContext.h"

#include <cstdio>

void HoldTree(DriveContext* context) {
    context->heldTree = platform::THeldDirectory::Take(context->tree);
    context->treeGoneShown = false;
}

platform::THostScope TreeScope(const DriveContext* context, bool confined) {
    platform::THostScope scope;
    if (confined)
        scope.root = &context->heldTree;
    return scope;
}

std::vector<platform::THeldDirectory> ReadOnlyTrees(const TDriveSet& set) {
    std::vector<platform::THeldDirectory> trees;
    for (const DriveContext* drive : set)
        if (drive->readOnly && drive->heldTree.Held())
            trees.push_back(drive->heldTree);
    return trees;
}

bool TreeGone(DriveContext* context) {
    if (!context->Options().confined || context->tree[0] == '\0' || context->heldTree.StillAtPath())
        return false;
    if (!context->treeGoneShown) {
        std::printf(" [ Directory gone ] %c: '%s' is no longer the directory the drive was "
                    "given (renamed, removed or replaced): nothing on the drive is reached "
                    "until its directory is chosen again\n",
                    'A' + context->driveIndex, context->tree);
        std::fflush(stdout);
        context->treeGoneShown = true;
    }
    return true;
}

platform::THostScope DriveScope(const DriveContext* context, const platform::TOwnFiles& own) {
    platform::THostScope scope = TreeScope(context, context->Options().confined);
    scope.own = &own;
    scope.readOnlyTrees = ReadOnlyTrees(*context->set);
    return scope;
}

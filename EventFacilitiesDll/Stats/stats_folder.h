// A stats folder as a whole: the files of live processes, the files that
// exited processes left, and the folded file that holds what those left
// before.
//
// Folding adds the files of exited processes into the folded file and
// removes them, so that the folder stays small however many processes
// come and go; a counter never goes down by it. The folded file is
// written aside and renamed into place, and names the files it took in,
// so a fold cut short at any point counts no file twice and loses none.
// Folds, and readings that must not meet one half done, are kept apart by
// a lock on the folder's "fold.lock".
#pragma once

#include <string>
#include <vector>

#include "Stats/totals.h"

namespace fmzt::stats {

struct FolderReading {
    Totals totals;
    int liveProcesses = 0;              // files locked by a running process
    int folded = 0;                     // files folded by this reading
    std::vector<std::string> problems;  // files or steps that failed, and why
};

// Folds what exited processes left (when the folder can be written), then
// sums the folded file and the files left. A missing folder reads as
// empty, with a problem saying so.
FolderReading readStatsFolder(const std::string& folder);

// Folds what exited processes left, unless another process folds now;
// what a process does once when it starts counting in the folder.
void foldExitedIfFree(const std::string& folder);

}  // namespace fmzt::stats

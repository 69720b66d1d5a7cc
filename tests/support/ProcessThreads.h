// ProcessThreads.h - the threads of this process, as Linux lists them in
// /proc/self/task (0 where it cannot be read): tests check with it that a
// task leaves no thread behind.
#pragma once

#include <dirent.h>

namespace testsupport {

inline int ProcessThreads()
{
    int count = 0;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(tasks)) count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

}  // namespace testsupport

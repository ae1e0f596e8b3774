#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "base/error.h"
#include "base/internal/proc_popen_list.h"
#include "base/internal/proc_util.h"
#include "base/proc.h"

// Recorded under the name of the pipe family, where callers look for it;
// the build gives this file that name, "proc_popen", from the list of units
// beside the base library in the top CMakeLists.txt.

int OLIBCProcPclose(FILE *pFile)
{
    if (pFile == nullptr) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    bool found = false;
    pid_t pid = -1;
    PopenListLock();
    for (POPEN_ENTRY **link = &gPopenList; *link != nullptr; link = &(*link)->pNext) {
        POPEN_ENTRY *entry = *link;
        if (entry->pFile == pFile) {
            fclose(pFile);
            *link = entry->pNext;
            pid = entry->pid;
            free(entry);
            found = true;
            break;
        }
    }
    PopenListUnlock();
    // A stream of someone else's is not ours to close.
    if (!found) {
        OLIBC_ERR_SET(OLIBC_ERR_WAIT);
        return -1;
    }
    int status = 0;
    if (ovri::proc::WaitRetry(pid, &status) < 0) {
        // With SIGCHLD ignored the kernel reaped the program and its status
        // is lost: an unknown outcome must never read as a clean exit.
        if (errno == ECHILD) {
            OLIBC_ERR_SET(OLIBC_ERR_SYSTEM);
            return -1;
        }
        OLIBC_ERR_SET(OLIBC_ERR_WAIT);
        return -1;
    }
    return status;
}

// The hook tables and their runner: every action runs in a child of its own,
// so nothing it does to the process's state reaches the updater.
#include "updater/updater_hook.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/base.h"
#include "base/proc_owner.h"
#include "updater/updater_run_state.h"

const UPDATE_HOOK gPreHooks[] = {
    {0, UPDTPreHookClusterPrepare, UPDT_HOOK_HARD},
    {0, nullptr, 0},
};

const UPDATE_HOOK gPostHooks[] = {
    {0, UPDTPostHookClusterRollback, UPDT_HOOK_HARD},
    {0, nullptr, 0},
};

namespace {

// The running system's build number as the rows compare it; a version file
// that cannot be read, or has no build number, counts as build 0, on which
// every row runs.
uint32_t BuildNumber()
{
    char value[16] = {};
    if (OLIBCFileGetKeyValue(ovri::conf::kVersionPath, "buildnumber", value, sizeof(value), 0) < 0) {
        LOGE("Failed to get buildnum from %s", ovri::conf::kVersionPath);
        return 0;
    }
    return static_cast<uint32_t>(static_cast<int32_t>(strtol(value, nullptr, 10)));
}

}  // namespace

int UPDTHookActionRun(int (*action)(void))
{
    pid_t pid = OLIBCProcForkCloseIO();
    if (pid < 0) {
        LOGE("fork failed");
        return -1;
    }
    if (pid == 0) {
        // No exit handler or stream of the parent's copy may run here.
        _exit(action());
    }
    // Held by the child owner like every child the updater starts: no way
    // out of this call leaves it unreaped.
    ovri::proc::Child child(pid);
    int status = 0;
    if (child.wait(-1, &status) != 1) {
        // Without the status nobody knows what the action did: that is no
        // success.
        LOGE("failed to wait for hook action [%d], errno=%d", pid, errno);
        return -1;
    }
    if (WIFSIGNALED(status)) {
        // An action killed half-way did not do its work; count it the way a
        // shell reports a killed child.
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

int UPDTHookExecute(const UPDATE_HOOK *hook, uint32_t buildNumber)
{
    if (!hook) {
        LOGE("bad parameter");
        return -1;
    }
    if (hook->version != 0) {
        if (hook->version < buildNumber) {
            return 0;
        }
        LOGE("execute hook action for version: %d", static_cast<int>(hook->version));
    }
    int rc = UPDTHookActionRun(hook->action);
    if (rc != 0) {
        LOGE("failed to execute action: %d", static_cast<int>(hook->version));
    }
    return rc;
}

int UPDTHookRunAll(int isPre)
{
    const uint32_t build = BuildNumber();
    if (isPre == 1) {
        for (const UPDATE_HOOK *hook = gPreHooks; hook->action; ++hook) {
            int rc = UPDTHookExecute(hook, build);
            if (rc != 0 && hook->type == UPDT_HOOK_HARD) {
                LOGE("upgrade flow is interruptted by hard type pre-hook, err=%d", rc);
                return rc;
            }
        }
        return 0;
    }
    for (const UPDATE_HOOK *hook = gPostHooks; hook->action; ++hook) {
        int rc = UPDTHookExecute(hook, build);
        if (rc != 0) {
            LOGE("post-hook of version %d failed, err=%d", static_cast<int>(hook->version), rc);
        }
    }
    return 0;
}

// Update hooks: small actions the updater carries for particular system
// versions, run before an update (-k pre) and after it (-k post), each in a
// child process of its own.
#pragma once

#include <stdint.h>

// One row of a hook table; a table ends at the first row without an action.
typedef struct _UPDATE_HOOK {
    // 0: runs on every system; otherwise only while the running system's
    // build number is not above it.
    uint32_t version;
    // The hook's work, run in a child; its result is the child's exit status.
    int (*action)(void);
    // UPDT_HOOK_HARD: a failing pre-hook stops the upgrade flow; any other
    // value is a soft hook whose failure is only logged.
    uint32_t type;
} UPDATE_HOOK;

#define UPDT_HOOK_HARD 2

extern const UPDATE_HOOK gPreHooks[];
extern const UPDATE_HOOK gPostHooks[];

// isPre 1 runs gPreHooks, any other value gPostHooks: 0, or the result of
// the first failing hard pre-hook.
int UPDTHookRunAll(int isPre);
// 0 when the row is skipped for this build or its action succeeded;
// otherwise what UPDTHookActionRun gave, or -1 for a null row.
int UPDTHookExecute(const UPDATE_HOOK *hook, uint32_t buildNumber);
// Runs the action in a child with its standard streams on "/dev/null": the
// child's exit status (0 to 255), 128 plus the signal that killed it, or -1
// when the child cannot be started or waited for.
int UPDTHookActionRun(int (*action)(void));

// The cluster's preparation before an update: 0, 56, 57 or 58.
int UPDTPreHookClusterPrepare(void);
// Its rollback after the update: 0, or -1 when the rollback failed.
int UPDTPostHookClusterRollback(void);

// The two finishing steps that depend on the installed build: the database
// dump of an old build at the end of a successful run, and the reset of the
// upgrade reason in the package services after a failed run on one build.
// Neither changes the run's outcome; their failures are only logged.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "base/base.h"
#include "base/tool_paths.h"
#include "base/unique.h"
#include "system/system.h"
#include "updater/run_calls.h"
#include "updater/updater_private_dir.h"
#include "updater/updater_run_state.h"

namespace {

constexpr char kBuildKey[] = "buildnumber";

// The last build whose database must be dumped before the upgrade.
constexpr long kLastDumpBuild = 5873;
// The one build whose package services lose the upgrade reason when a run
// fails; the text is compared as it stands, so "07135" is another build.
constexpr char kResetBuild[] = "7135";
constexpr char kUpgradeReason[] = "qor-upgrade";

constexpr char kDumpScript[] =
    "#!/bin/sh \n"
    "_PGDATA=/var/services/pgsql \n"
    "PGDATA=\"`/usr/bin/readlink ${_PGDATA}`\" \n"
    "if [ -f /usr/ovri/etc.defaults/rc.sysv/S20pgsql.sh ]; then \n"
    "\tPGSQL_SCRIPT=\"/usr/ovri/etc.defaults/rc.sysv/S20pgsql.sh\" \n"
    "else \n"
    "\tPGSQL_SCRIPT=\"/usr/ovri/etc.defaults/rc.sysv/pgsql.sh\" \n"
    "fi \n"
    "${PGSQL_SCRIPT} start \n"
    "/usr/bin/pg_dumpall -U postgres --disable-triggers -f ${PGDATA}/pgsql-32bit.sql > "
    "${PGDATA}/pg_upgrade_dump.log 2>&1 \n"
    "${PGSQL_SCRIPT} stop \n";
static_assert(sizeof(kDumpScript) - 1 == 431, "the dump script is 431 bytes");

// Writes the whole script, or reports with errno set why it could not; a
// script cut short is never run.
bool ScriptWrite(const char *szPath)
{
    ovri::UniqueFd fd(open(szPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) {
        return false;
    }
    ovri::UniqueFile fp(fdopen(fd.get(), "w"));
    if (!fp) {
        return false;
    }
    fd.release();
    const size_t cb = sizeof(kDumpScript) - 1;
    return fwrite(kDumpScript, 1, cb, fp.get()) == cb && fp.close() == 0;
}

// 0 when the script ran and exited with 0; else -1, logged.
int DumpRun()
{
    char build[256] = "";
    if (OLIBCFileGetKeyValue(ovri::conf::kVersionPath, kBuildKey, build, sizeof build, 0) < 0) {
        LOGE("Failed to get build number");
        return -1;
    }
    if (strtol(build, nullptr, 10) > kLastDumpBuild) {
        return 0;
    }
    // The script's own folder: no other user can plant a link under its
    // name or swap it between its writing and its run.
    UPDTPrivateDir dir;
    char script[64] = "";
    if (dir.make()) {
        snprintf(script, sizeof(script), "%s/.@DDPGDUMP.sh", dir.path());
    }
    if (script[0] == '\0' || !ScriptWrite(script)) {
        LOGE("failed to create script for upgrading PostgreSQL [%m]");
        return -1;
    }
    if (access(script, F_OK) != 0 || OLIBCProcExec(OVRI_TOOL_SH, "--", script, nullptr, nullptr) != 0) {
        LOGE("failed to dump database" OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
        return -1;
    }
    return 0;
}

}  // namespace

void UPDTDatabaseDump(void)
{
    if (DumpRun() != 0) {
        LOGE("Failed to dump pgsql database.");
    }
}

void UPDTUpgradeReasonReset(void)
{
    char build[16] = "";
    if (OLIBCFileGetKeyValue(ovri::conf::kVersionPath, kBuildKey, build, sizeof build, 0) < 0) {
        LOGE("Failed to get build number " OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
        return;
    }
    if (strcmp(build, kResetBuild) != 0) {
        LOGE("No need to reset reason for v.%s ", build);
        return;
    }
    LOGE("Start reset reason for v.%s ", build);

    OLIBC_STR_LIST *services = OLIBCListAlloc(1024);
    OLIBC_STR_LIST *reasons = OLIBCListAlloc(1024);
    ovri::ScopeExit freeLists([&services, &reasons] {
        OLIBCListFree(services);
        OLIBCListFree(reasons);
    });
    if (services == nullptr || reasons == nullptr) {
        LOGE("Failed to alloc list " OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
        return;
    }
    if (OVRIServiceEnum(&services) < 0) {
        LOGE("Failed to enum service " OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
        return;
    }
    for (int i = 0; i < services->nItem; ++i) {
        const char *name = OLIBCListGet(services, i);
        if (name == nullptr || name == services->szEmpty || OVRIServiceIsPackage(name) != 1) {
            continue;
        }
        OLIBCListReset(reasons);
        if (OVRIServiceCfgConfigInfoGet(name, SERVICE_CFG_TYPE_CUSTOM, &reasons) < 0) {
            LOGE("Failed to get info of %s " OLIBC_ERR_FMT, name, OLIBC_ERR_ARGS);
            continue;
        }
        int index = OLIBCListFind(reasons, kUpgradeReason);
        if (index < 0) {
            continue;
        }
        if (OLIBCListRemove(reasons, index) == nullptr ||
            OVRIServiceCfgConfigInfoSet(name, SERVICE_CFG_TYPE_CUSTOM, reasons) < 0) {
            LOGE("Failed to reset %s " OLIBC_ERR_FMT, name, OLIBC_ERR_ARGS);
        }
    }
}

/*
 * Gives each thread its own lock-file table, made on first use. The table has one row per lock
 * file with its path and bit, then a terminator row whose bit is 0. It is stored under the
 * thread-specific key, whose destructor frees it when the thread ends.
 */
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>

#include "base/error.h"
#include "base/internal/lock_table.h"
#include "base/lock.h"
#include "base/log.h"

namespace {

// Path and bit copied into the matching row of each new table.
struct LockFile {
    const char *szPath;
    uint32_t uBit;
};

// The order of the rows is fixed: lock masks and the walks over the table
// rely on it, not on the order of the bits.
constexpr LockFile kLockFiles[ovri::lock::kLockRows] = {
    {"/run/ovrisdk/lock/lock_ovriinfo", 0x800},
    {"/run/ovrisdk/lock/lock_pw", 0x10},
    {"/run/ovrisdk/lock/lock_gr", 0x20},
    {"/run/ovrisdk/lock/lock_rc", 0x80},
    {"/run/ovrisdk/lock/lock_host", 0x100},
    {"/run/ovrisdk/lock/lock_smb", 0x40},
    {"/run/ovrisdk/lock/lock_exports", 0x200},
    {"/run/ovrisdk/lock/lock_nw", 0x400},
    {"/run/ovrisdk/lock/lock_apple", 0x1000},
    {"/run/ovrisdk/lock/lock_snmp", 0x2000},
    {"/run/ovrisdk/lock/lock_win", 0x4000},
    {"/run/ovrisdk/lock/lock_tapebkp", 0x8000},
    {"/run/ovrisdk/lock/lock_connect", 0x10000},
    {"/run/ovrisdk/lock/lock_usbidmap", 0x20000},
    {"/run/ovrisdk/lock/lock_duseruid", 0x40000},
    {"/run/ovrisdk/lock/lock_dusergid", 0x80000},
    {"/run/ovrisdk/lock/lock_fstab", 0x100000},
    {"/run/ovrisdk/lock/lock_hotswap", 0x200000},
    {"/run/ovrisdk/lock/lock_space", 0x400000},
    {"/run/ovrisdk/lock/lock_ttys1", 0x800000},
    {"/run/ovrisdk/lock/lock_srvmgr", 0x1000000},
    {"/run/ovrisdk/lock/lock_ovrimount", 0x2000000},
    {"/run/ovrisdk/lock/lock_lunbkptask", 0x4000000},
    {"/run/ovrisdk/lock/lock_lunbkp_env", 0x8000000},
    {"/run/ovrisdk/lock/lock_pkg", 0x10000000},
    {"/run/ovrisdk/lock/lock_ftp_currlog", 0x20000000},
    {"/run/ovrisdk/lock/lock_sshd_refernce", 0x40000000},
    {"/run/ovrisdk/lock/lock_sftp_currlog", 0x80000000},
};

}  // namespace

FILE_LOCK_ENTRY *OLIBCFileLockTableGet(void)
{
    // A thread's later calls get the table it already has.
    if (FILE_LOCK_ENTRY *table = ovri::lock::ThreadTable()) {
        return table;
    }
    // calloc zeroes every row, so pFile, nCount and nState start empty; the extra row is the
    // terminator.
    auto *table = static_cast<FILE_LOCK_ENTRY *>(calloc(ovri::lock::kLockRows + 1, sizeof(FILE_LOCK_ENTRY)));
    if (table == nullptr) {
        LOGE("Failed to create lock table (%m)");
        OLIBC_ERR_SET(OLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    for (int i = 0; i < ovri::lock::kLockRows; ++i) {
        table[i].szPath = kLockFiles[i].szPath;
        table[i].uBit = kLockFiles[i].uBit;
    }
    // Loops that walk rows until a zero bit stop here.
    table[ovri::lock::kLockRows].szPath = "";
    table[ovri::lock::kLockRows].uBit = 0;

    // Without the key this thread could never find the table again, so that counts as failure
    // (EINVAL).
    int rc = ovri::lock::gTableKeyMade ? pthread_setspecific(ovri::lock::gTableKey, table) : EINVAL;
    if (rc != 0) {
        // pthread calls return their error, so errno takes it for %m in the log.
        errno = rc;
        LOGE("Failed to set thread specific data (%m)");
        OLIBC_ERR_SET(rc == ENOMEM ? OLIBC_ERR_OUT_OF_MEMORY : OLIBC_ERR_SYSTEM);
        // The new table holds no open files yet, so this only releases memory.
        FileLockTableFree(table);
        return nullptr;
    }
    return table;
}

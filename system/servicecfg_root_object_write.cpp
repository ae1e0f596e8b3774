#include <errno.h>
#include <json-c/json.h>
#include <libgen.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_replace.h"
#include "base/log.h"
#include "system/fs.h"
#include "system/service.h"

int OVRIServiceCfgRootObjectWrite(const char *szPath, json_object *pObj)
{
    if (szPath == nullptr) {
        LOGE("Invaild Argument (%s)=[%d]\n", "((void *)0) != szPath", 0);
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (pObj == nullptr) {
        LOGE("Invaild Argument (%s)=[%d]\n", "NULL != pObj", 0);
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char szDir[4095];
    snprintf(szDir, sizeof szDir, "%s", szPath);
    const char *dir = dirname(szDir);
    if (OVRIFSMkdirP(dir, nullptr, 1, 0, 0, 0755) < 0 && errno != EEXIST) {
        LOGE("OVRIFSMkdirP(%s) failed. " OLIBC_ERR_FMT " (%m)",
             dir, OLIBC_ERR_ARGS);
        return -1;
    }
    ovri::file::TempFile tmp;
    if (tmp.create(szPath) != 0) {
        OLIBC_ERR_SET(OLIBC_ERR_OPEN);
        return -1;
    }
    if (json_object_to_fd(tmp.fd(), pObj, JSON_C_TO_STRING_PRETTY) < 0) {
        OLIBC_ERR_SET(OLIBC_ERR_WRITE);
        return -1;
    }
    // The file gets its final mode before it takes the old one's place, so
    // no reader ever finds the configuration closed to it.
    if (fchmod(tmp.fd(), 0644) != 0) {
        LOGE("Fail to chmod [%s]. errno=%m", szPath);
        return -1;
    }
    // The content reaches the disk before the rename, and the rename before
    // the call returns: a power cut leaves the old file or the new one,
    // never an empty one.
    struct stat st = {};
    st.st_uid = geteuid();
    st.st_gid = getegid();
    st.st_mode = 0644;
    int code = tmp.commit(szPath, st);
    if (code != 0) {
        OLIBC_ERR_SET(code);
        return -1;
    }
    return 0;
}

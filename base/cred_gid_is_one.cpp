/*
 * Lets CredSwitchByExecutable make a temporary switch for files of group 1.
 */
#include "base/cred.h"

bool CredGidIsOne(uid_t, gid_t gid) { return gid == 1; }

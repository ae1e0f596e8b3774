// Credential switch: a root process takes on the identity of a user, given
// by a password entry, by name or as the owner of a file. Temporary switches
// change only the effective ids, so root can be regained (the Reset family);
// permanent ones change the real, effective and saved ids and are final.
//
// These operations report by their result alone (true on success) and by
// "ERROR: ..." lines at LOG_AUTH; they leave the error record untouched.
#pragma once

#include <pwd.h>
#include <sys/types.h>

#include <string>

// Supplementary groups of the user plus gid (initgroups).
bool CredInitGroups(const char *szUser, gid_t gid);
// Effective gid, then effective uid, each only where it differs.
bool CredSetEffective(uid_t uid, gid_t gid);
// True when gid is 1; uid is not looked at.
bool CredGidIsOne(uid_t uid, gid_t gid);

// Groups of the user, then gid, then uid: effective ids only when fTemporary,
// else real, effective and saved ids.
bool CredSwitch(bool fTemporary, struct passwd pw);
bool CredSwitchByName(const char *szUser, bool fTemporary);
bool CredSwitchByName(const std::string &strUser, bool fTemporary);
// Owner of the file (stat when fFollowLink, else lstat); temporary when the
// file's group id is 1, else permanent.
bool CredSwitchByExecutable(const char *szPath, bool fFollowLink);
bool CredSwitchByExecutable(const std::string &strPath, bool fFollowLink);

// Regain root as effective ids, then switch as the matching operation above.
// After a permanent switch they refuse with their message.
bool ResetCredentials(bool fTemporary, struct passwd pw);
bool ResetCredentialsByName(const char *szUser, bool fTemporary);
bool ResetCredentialsByName(const std::string &strUser, bool fTemporary);
bool ResetCredentialsByExecutable(const char *szPath, bool fFollowLink);
bool ResetCredentialsByExecutable(const std::string &strPath, bool fFollowLink);

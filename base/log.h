// Every line the system logs goes through these macros, so that a reader
// finds its log in one place and each line keeps the shape its readers know.
//
// Most lines stand behind the source file's name and the line they are
// logged from ("file_touch:23 Bad parameters"), one macro per priority the
// system logs at. The name is the one the build gives the source file
// (OVRI_SRC_NAME): its own, or the unit's for a piece of a larger unit; the
// line is the line of the macro's use.
#pragma once

#include <syslog.h>

#define LOGE(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, OVRI_SRC_NAME, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define LOGI(fmt, ...) syslog(LOG_INFO, "%s:%d " fmt, OVRI_SRC_NAME, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define LOGD(fmt, ...) syslog(LOG_DEBUG, "%s:%d " fmt, OVRI_SRC_NAME, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// The boot lock's and the flash writers' errors stand behind the operation
// they report for and the line ("UPDTMSysFormat(52): failed to format"):
// where is the function's own __func__, the public operation a helper works
// for, or the source file's name.
#define LOGE_IN(where, fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, where, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// An error line that is its text alone, or that builds its own place into
// the format ("Signal fail").
#define LOGE_TEXT(fmt, ...) syslog(LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)

// Identity changes go to the authorization facility: a refused or a
// lingering switch is a security event, not a program fault.
#define LOGA_ERR(fmt, ...) syslog(LOG_AUTH | LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOGA_INFO(fmt, ...) syslog(LOG_AUTH | LOG_INFO, fmt __VA_OPT__(, ) __VA_ARGS__)

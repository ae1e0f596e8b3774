// Log lines behind the source file's name and the line they are logged from
// ("file_touch:23 Bad parameters"), one macro per priority the system logs
// at. The name is the one the build gives the source file (OVRI_SRC_NAME):
// its own, or the unit's for a piece of a larger unit; the line is the line
// of the macro's use.
#pragma once

#include <syslog.h>

#define LOGE(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, OVRI_SRC_NAME, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define LOGI(fmt, ...) syslog(LOG_INFO, "%s:%d " fmt, OVRI_SRC_NAME, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define LOGD(fmt, ...) syslog(LOG_DEBUG, "%s:%d " fmt, OVRI_SRC_NAME, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

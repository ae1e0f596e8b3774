/*
 * Caches the "supportraid" answer in gSupportRaid, so the settings file is read once.
 */
#include "base/internal/conf_util.h"

namespace {
ovri::conf::Cached gSupportRaid;
}

int OLIBCConfSupportRaid(void) { return ovri::conf::AskKeyOnce(gSupportRaid, "supportraid"); }

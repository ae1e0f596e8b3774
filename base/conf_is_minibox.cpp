/*
 * Caches the "minibox" answer in gMinibox, so the settings file is read once.
 */
#include "base/internal/conf_util.h"

namespace {
ovri::conf::Cached gMinibox;
}

int OLIBCConfIsMinibox(void) { return ovri::conf::AskKeyOnce(gMinibox, "minibox"); }

// Cluster upgrade coordination. Uses the base library only.
#pragma once

#include "base/base.h"

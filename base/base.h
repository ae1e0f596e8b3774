// Base library: everything the system library, the cluster code and the
// updater build on. Uses nothing above it.
#pragma once

#include "base/error.h"
#include "base/log.h"
#include "base/list.h"
#include "base/string.h"
#include "base/file.h"
#include "base/proc.h"
#include "base/lock.h"
#include "base/cred.h"
#include "base/conf.h"

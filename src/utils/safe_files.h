// Root's files at fixed names in directories that other local accounts can
// write (/tmp, the RAM disk): what root may keep using there, and how it
// creates, empties and removes entries without following a link or opening a
// FIFO that someone else left in its way. The router's kernel has no
// protected_symlinks or protected_hardlinks, so the same rules are kept here
// in code: an entry is trusted by who could have placed it. Used by the
// upgrade sequence, the working log, the stale-upload sweep and the cleanup.
// Each job is a unit of its own; this header brings them all.
#pragma once

#include "utils/name_clearing.h"
#include "utils/root_files.h"
#include "utils/tree_removal.h"
#include "utils/trust_rules.h"
#include "utils/trusted_open.h"

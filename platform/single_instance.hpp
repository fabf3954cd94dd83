// SPDX-License-Identifier: GPL-3.0-or-later
// Only one copy of the program runs per user: the second one finds the lock held and leaves.
#pragma once

#include <QString>

// False when another live process holds the named instance lock. Otherwise true: this process
// now holds it until it ends (also when it already held it), or the lock could not be made at
// all (no private folder for it, a file that cannot be written), where the program runs
// unguarded rather than not at all. A lock left behind by a process that died is taken over.
// The lock is the file "<name>.lock" in the user's runtime folder ($XDG_RUNTIME_DIR when it is
// the user's own with mode 0700), else in the settings folder; never in a folder other users
// can write to.
bool AcquireInstanceLock(const QString& name);

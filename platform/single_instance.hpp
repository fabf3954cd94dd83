// SPDX-License-Identifier: GPL-3.0-or-later
// Only one copy of the program runs per user: the second one finds the lock held and leaves.
#pragma once

#include <QString>

// True when this process now holds the named instance lock (also when it already held it);
// it is then held until the process ends. False when another live process holds it, or the
// lock file cannot be created. A lock left behind by a process that died is taken over.
// The lock is the file "<name>.lock" in the user's runtime folder (the temporary folder when
// there is none).
bool AcquireInstanceLock(const QString& name);

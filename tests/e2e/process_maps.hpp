// SPDX-License-Identifier: GPL-3.0-or-later
// What a running program has loaded, read from /proc: its processes and the files they map.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace quillon::testing {

// `root` and every process below it (Chromium's helpers are children of the program).
std::vector<qint64> ProcessTree(qint64 root);

// The files mapped into process `pid`, each once, by full path.
QStringList MappedFiles(qint64 pid);

// The files of the web engine and of the OpenGL driver (Mesa's libraries, its software
// renderers and the LLVM they compile with) mapped anywhere in the tree of `root`. Not among
// them: the small dispatch libraries libEGL.so.1, libGLX.so.0, libOpenGL.so.0 and
// libGLdispatch.so.0, which Qt Gui itself links and which only load a driver when asked to.
QStringList WebEngineAndOpenGlFiles(qint64 root);

}  // namespace quillon::testing

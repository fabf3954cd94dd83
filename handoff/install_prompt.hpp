// SPDX-License-Identifier: GPL-3.0-or-later
// The prompt shown when a piece of Thunder is not installed.
#pragma once

#include <QString>

#include "handoff/thunder.hpp"

// Asks with `text` whether to visit Thunder's download page, and opens it in the browser when
// the user says OK.
void OfferThunderDownload(const QString& text, const QString& thunderDownloadPage, QWidget* owner,
                          const HandoffServices& services);

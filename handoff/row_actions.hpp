// SPDX-License-Identifier: GPL-3.0-or-later
// What the three buttons on a result row do: copy the link, play the file, download it.
#pragma once

#include <QString>

#include "handoff/thunder.hpp"
#include "search/result_row.hpp"

class QWidget;

constexpr int ROW_BUTTON_COPY = 0;
constexpr int ROW_BUTTON_PLAY = 1;
constexpr int ROW_BUTTON_DOWNLOAD = 2;

// Acts on button `button` of `row`. Copy puts the link on the clipboard as text and shows the
// self-closing "copied" box; play starts Thunder's player (and shows nothing afterwards);
// download is DownloadLink with the row's link. Any other button does nothing. The row's
// strings are read up to their terminator and never past their arrays. Returns at once, also
// while Thunder's agent has yet to answer.
void DoRowButton(int button, const _ResultRow_Info& row, const QString& thunderDownloadPage,
                 QWidget* owner, const HandoffServices& services);

// What the download button does with a link: hands it to Thunder (or, without Thunder, to the
// desktop's handler of ed2k links) and then shows the self-closing "submitted" box, unless a
// call to Thunder failed or the handler could not be started. Returns at once; the box follows
// when Thunder's agent has answered.
void DownloadLink(const QString& link, const QString& thunderDownloadPage, QWidget* owner,
                  const HandoffServices& services);

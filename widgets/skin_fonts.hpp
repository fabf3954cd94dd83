// SPDX-License-Identifier: GPL-3.0-or-later
// The skin names the fonts of the desktop it was drawn for: SimHei ("黑体") for button captions,
// SimSun ("宋体") for the keyword box and Arial for list texts. Linux desktops rarely have them,
// so the program maps each to the font that stands in for it here.
#pragma once

// Installs the substitutions; call once, after the QApplication exists.
void InstallSkinFontSubstitutes();

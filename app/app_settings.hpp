// SPDX-License-Identifier: GPL-3.0-or-later
// The program's remembered setting: whether the main window covers the work area. It lives in
// "config.ini" of the settings folder, section "OPTIONS", key "FullScreen". The same section may
// name the first port the search sessions listen on, key "ListenPort"; the program never writes
// it.
#pragma once

#include <QString>
#include <QStringList>

// The settings file's full path; empty when no settings folder can be named.
QString SettingsFilePath();

// Makes sure the settings folder exists, then reads "FullScreen" (0 when missing). 1 means the
// window covers the work area; any other value the normal rectangle.
int LoadSettings();

// Writes `fullScreen` as a decimal number; the file is created on the first write. Nothing else
// in the file changes.
void SaveSettings(int fullScreen);

// The first of the twelve ports the search sessions listen on, from "ListenPort" in the
// settings file: 0 lets the system pick a free port for each session. Absent, or anything but a
// plain decimal number from 0 to 65524 (the twelfth port must exist), gives the usual 4668.
int LoadListenPort();

// How often, in seconds, every search session's alerts are read even when none said it had
// any, from "AlertPollSeconds" in the settings file: a plain decimal number from 1 to 86400;
// absent or anything else gives the usual 3. Answers are read the moment they come all the same.
int LoadAlertPollSeconds();

// Whether the result list merges the rows of one file, from "MergeDuplicates" in the settings
// file: "1" merges; absent or anything else does not.
bool LoadMergeDuplicates();
// Writes "MergeDuplicates" as 1 or 0; nothing else in the file changes.
void SaveMergeDuplicates(bool merge);

// Kad nodes asked for other nodes, from "KadBootstrap" in the settings file: "host:port", several
// separated by commas or spaces. Entries that are not host:port with a port from 1 to 65535 are
// left out. Empty when the key is absent.
QStringList LoadKadBootstrap();

// The address a Kad nodes.dat is downloaded from when the saved one is missing or more than a
// day old, from "NodesDatUrl" in the settings file; empty (the default) means never.
QString LoadNodesDatUrl();

// The address a server.met is downloaded from when the saved one is missing or more than a day
// old, from "ServerListUrl" in the settings file; empty (the default) means never.
QString LoadServerListUrl();

// SPDX-License-Identifier: GPL-3.0-or-later
// What the user is told when the eD2k request builder refuses a keyword.
#pragma once

#include <QString>
#include <string>

// A Chinese explanation for the builder's reason (its error name), saying what to change.
QString RefusalMessage(const std::string& errorName);

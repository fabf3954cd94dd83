// SPDX-License-Identifier: GPL-3.0-or-later
// The calls to Thunder's download agent, a D-Bus object on the session bus that takes the
// operations its Windows counterpart took through IDispatch::Invoke.
#pragma once

#include <QString>
#include <QVariantList>

// True when the agent's service has an owner on the session bus; false also when there is no
// session bus.
bool ThunderAgentAvailable();

// Calls Invoke(dispid, args) on the agent and waits for its answer. The answer's value is of
// no use to the program and is dropped. False when the call failed (no bus, an error reply, no
// answer in time); `error` then says why in the bus's words.
bool InvokeThunderAgent(int dispid, const QVariantList& args, QString* error);

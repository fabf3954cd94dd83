// SPDX-License-Identifier: GPL-3.0-or-later
// The calls to Thunder's download agent, a D-Bus object on the session bus that takes the
// operations its Windows counterpart took through IDispatch::Invoke.
#pragma once

#include <QString>
#include <QVariantList>
#include <functional>

class QObject;

// True when the agent's service has an owner on the session bus; false also when there is no
// session bus. (Only the bus itself is asked, never the agent.)
bool ThunderAgentAvailable();

// What became of a call: ok, or the reason it failed in the bus's words.
using ThunderAgentDone = std::function<void(bool ok, const QString& error)>;

// Calls Invoke(dispid, args) on the agent and returns at once; `done` runs on this thread's
// event loop when the agent has answered, or at once when there is no bus. The answer's value
// is of no use to the program and is dropped. A call fails on no bus, an error reply, or no
// answer within THUNDER_AGENT_TIMEOUT_MS. When `context` is destroyed first, `done` never runs.
void InvokeThunderAgent(int dispid, const QVariantList& args, QObject* context,
                        ThunderAgentDone done);

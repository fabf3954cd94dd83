// SPDX-License-Identifier: GPL-3.0-or-later
#include "handoff/thunder_agent.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QObject>

#include "handoff/thunder.hpp"

namespace {

// Talks to the download agent over the session bus, with one blocking question to the bus itself
// and one asynchronous call to the agent. The result of a call reaches the caller through its
// callback, with an empty string on success or a text on failure. That text is the error's
// message, else its name, else a fixed phrase, so it is never empty.
QString ErrorText(const QDBusError& error) {
    if (!error.message().isEmpty())
        return error.message();
    if (!error.name().isEmpty())
        return error.name();
    return QStringLiteral("unknown D-Bus error");
}

}  // namespace

bool ThunderAgentAvailable() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusConnectionInterface* daemon = bus.interface();
    if (!daemon)
        return false;
    // This waits for the bus daemon's reply, unlike the call to the agent below.
    const QDBusReply<bool> registered = daemon->isServiceRegistered(kThunderAgentService);
    // A failed query counts as not registered, so isValid() is checked before the value is used.
    return registered.isValid() && registered.value();
}

void InvokeThunderAgent(int dispid, const QVariantList& args, QObject* context,
                        ThunderAgentDone done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Here the callback runs before this function returns, so callers must be ready for it at
        // once.
        done(false, ErrorText(bus.lastError()));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kThunderAgentService, kThunderAgentPath,
                                                       kThunderAgentInterface, kThunderAgentMethod);
    // A QVariantList goes on the wire as "av", each element keeping its own type.
    call << dispid << QVariant(args);
    // Not waited for here: an agent that is slow to answer must not freeze the window, whose
    // thread this is.
    auto* watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(call, THUNDER_AGENT_TIMEOUT_MS), context);
    // The watcher is a child of the context and also the receiver of this connection. Destroying
    // the context therefore deletes the watcher and drops the callback with it.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, done = std::move(done)] {
                         // Deletion is deferred because the watcher is still emitting its signal
                         // and its reply is read next.
                         watcher->deleteLater();
                         const QDBusMessage reply = watcher->reply();
                         if (reply.type() == QDBusMessage::ReplyMessage) {
                             done(true, QString());
                             return;
                         }
                         done(false, reply.type() == QDBusMessage::ErrorMessage
                                         ? ErrorText(QDBusError(reply))
                                         : QStringLiteral("no answer from the download agent"));
                     });
}

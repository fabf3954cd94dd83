// SPDX-License-Identifier: GPL-3.0-or-later
#include "handoff/thunder_agent.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>

#include "handoff/thunder.hpp"

namespace {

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
    const QDBusReply<bool> registered = daemon->isServiceRegistered(kThunderAgentService);
    return registered.isValid() && registered.value();
}

bool InvokeThunderAgent(int dispid, const QVariantList& args, QString* error) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (error)
            *error = ErrorText(bus.lastError());
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kThunderAgentService, kThunderAgentPath,
                                                       kThunderAgentInterface, kThunderAgentMethod);
    // A QVariantList goes on the wire as "av", each element keeping its own type.
    call << dispid << QVariant(args);
    // Blocking without running the event loop: a click arriving meanwhile must not start a
    // second hand-off in the middle of this one.
    const QDBusMessage reply = bus.call(call, QDBus::Block, THUNDER_AGENT_TIMEOUT_MS);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    if (error) {
        *error = reply.type() == QDBusMessage::ErrorMessage
                     ? ErrorText(QDBusError(reply))
                     : QStringLiteral("no answer from the download agent");
    }
    return false;
}

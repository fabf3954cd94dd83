// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for Thunder's download agent on the session bus. Every call to the agent's object
// is written to the file given as the first argument, one JSON object a line, before it is
// answered:
//
//     {"member":"Invoke","signature":"iav","dispid":2,
//      "args":[{"type":"s","value":"ed2k://..."},{"type":"i","value":1}]}
//
// Options after the file:
//   --fail=N        answer Invoke(N, ...) with a D-Bus error
//   --reply=string  answer with a plain string instead of a variant
//   --reply=none    answer with no value at all
//   --reply=never   never answer (the caller's time-out ends the call)
//   --hold=FILE     answer each call only once FILE exists, as a slow agent would
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTimer>
#include <cstdio>

namespace {

// Runs a small D-Bus service that notes each method call in a file and then answers it in the way
// its options ask for. main() reads the options, registers one virtual object at the root path,
// takes the service name and enters the event loop. From there handleMessage() gets each call,
// turns its arguments into JSON through Describe(), appends the line with Record() and picks a
// reply. The reply goes out at once, never, or through a queue that a timer empties when the hold
// file appears.
const QString kService = QStringLiteral("THUNDERAGENT.Agent");
// The same text in another role: kService is owned on the bus, while this one is compared with the
// interface named in each message.
const QString kInterface = QStringLiteral("THUNDERAGENT.Agent");

// Gives the D-Bus type of one argument and, for strings, numbers and booleans, its value. Types
// without a branch below keep only "type", so a test can still see that they were sent; a type Qt
// has no signature for becomes "?".
QJsonObject Describe(const QVariant& value) {
    QJsonObject item;
    // Qt leaves containers and structures undecoded in a QDBusArgument. Their signature can be
    // read without unpacking them, and that is all that is recorded.
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        item[QStringLiteral("type")] = qvariant_cast<QDBusArgument>(value).currentSignature();
        return item;
    }
    const char* signature = QDBusMetaType::typeToSignature(value.metaType());
    const QString type = signature ? QString::fromLatin1(signature) : QStringLiteral("?");
    item[QStringLiteral("type")] = type;
    if (type == u"s")
        item[QStringLiteral("value")] = value.toString();
    else if (type == u"i" || type == u"u" || type == u"x" || type == u"t" || type == u"n" ||
             type == u"q" || type == u"y")
        item[QStringLiteral("value")] = value.toLongLong();
    else if (type == u"b")
        item[QStringLiteral("value")] = value.toBool();
    else if (type == u"d")
        item[QStringLiteral("value")] = value.toDouble();
    return item;
}

class FakeAgent : public QDBusVirtualObject {
  public:
    // The timer is set up here but started only when a reply is held. It is a member, so the
    // callback that uses this object cannot outlive it.
    FakeAgent(QString recordPath, int failDispid, QString replyKind, QString holdFile)
        : m_recordPath(std::move(recordPath)),
          m_failDispid(failDispid),
          m_replyKind(std::move(replyKind)),
          m_holdFile(std::move(holdFile)) {
        m_holdTimer.setInterval(10);
        QObject::connect(&m_holdTimer, &QTimer::timeout, [this] { SendHeldReplies(); });
    }

    QString introspect(const QString&) const override { return {}; }

    // Returning true tells Qt that the object has dealt with the message, so every path that does
    // so has sent a reply, queued one, or left the caller waiting on purpose. Messages other than
    // method calls are turned down.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        QJsonObject record;
        record[QStringLiteral("interface")] = message.interface();
        record[QStringLiteral("member")] = message.member();
        record[QStringLiteral("signature")] = message.signature();
        int dispid = -1;
        const QVariantList arguments = message.arguments();
        // Only a call of the expected shape has its number and arguments unpacked. Others are
        // recorded too, but without "dispid" and "args", and dispid stays -1.
        if (message.signature() == u"iav" && arguments.size() == 2) {
            dispid = arguments[0].toInt();
            record[QStringLiteral("dispid")] = dispid;
            QJsonArray items;
            const QDBusArgument list = qvariant_cast<QDBusArgument>(arguments[1]);
            list.beginArray();
            while (!list.atEnd()) {
                // Each element of the array is a variant; its content is taken out, so the record
                // shows type "s" or "i" and not "v".
                QDBusVariant item;
                list >> item;
                items.append(Describe(item.variant()));
            }
            list.endArray();
            record[QStringLiteral("args")] = items;
        }
        // Comes before the choice of reply, so refused, unknown and never answered calls are in
        // the file as well.
        Record(record);

        QDBusMessage reply;
        // Must stay ahead of the test for the refused number: a call without a number has dispid
        // -1, which is also the value of m_failDispid when no --fail was given.
        if (message.interface() != kInterface || message.member() != u"Invoke" ||
            message.signature() != u"iav") {
            reply =
                message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                         QStringLiteral("the agent has no such method"));
        } else if (dispid == m_failDispid) {
            reply = message.createErrorReply(
                QStringLiteral("org.quillon.FakeAgent.Refused"),
                QStringLiteral("the fake agent refuses operation %1").arg(dispid));
        } else if (m_replyKind == u"never") {
            message.setDelayedReply(true);
            return true;
        } else if (m_replyKind == u"string") {
            reply = message.createReply(QStringLiteral("fine"));
        } else if (m_replyKind == u"none") {
            reply = message.createReply();
        } else {
            reply = message.createReply(QVariant::fromValue(QDBusVariant(0)));
        }
        // Error replies are held like the others; only "never" has already returned above.
        if (!m_holdFile.isEmpty()) {
            message.setDelayedReply(true);
            m_held.append({connection, reply});
            m_holdTimer.start();
            // Tries at once, so a call that arrives when the file already exists does not wait for
            // the next 10 ms tick.
            SendHeldReplies();
            return true;
        }
        connection.send(reply);
        return true;
    }

  private:
    // A finished reply with the connection its call came in on, kept because handleMessage() has
    // returned by the time it is sent.
    struct Held {
        QDBusConnection connection;
        QDBusMessage reply;
    };

    // Sends the whole queue in the order the calls arrived, then stops polling; the next held call
    // starts the timer again.
    void SendHeldReplies() {
        if (!QFile::exists(m_holdFile))
            return;
        m_holdTimer.stop();
        for (Held& held : m_held)
            held.connection.send(held.reply);
        m_held.clear();
    }

    // The file is opened and closed for each line, which puts the complete line in the file before
    // the reply leaves. If it cannot be opened the call is still answered, just not recorded.
    void Record(const QJsonObject& record) {
        QFile file(m_recordPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        file.write(QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n');
    }

    QString m_recordPath;
    int m_failDispid;
    QString m_replyKind;
    QString m_holdFile;
    QList<Held> m_held;
    QTimer m_holdTimer;
};

}  // namespace

// Each failed start has its own exit code: 2 for a missing record file, 3 for no session bus, 4
// for the object and 5 for the name.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr,
                     "usage: fake_thunder_agent RECORD_FILE [--fail=N] [--reply=KIND]"
                     " [--hold=FILE]\n");
        return 2;
    }
    int failDispid = -1;
    QString replyKind = QStringLiteral("variant");
    QString holdFile;
    // Skips the program name and the record file. The numbers passed to mid() are the prefix
    // lengths: "--fail=2" without its first 7 characters leaves "2". Unknown options are ignored,
    // and an unknown reply kind is answered with a variant.
    for (const QString& option : args.mid(2)) {
        if (option.startsWith(u"--fail="))
            failDispid = option.mid(7).toInt();
        else if (option.startsWith(u"--reply="))
            replyKind = option.mid(8);
        else if (option.startsWith(u"--hold="))
            holdFile = option.mid(7);
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no session bus: %s\n", qPrintable(bus.lastError().message()));
        return 3;
    }
    FakeAgent agent(args[1], failDispid, replyKind, holdFile);
    if (!bus.registerVirtualObject(QStringLiteral("/"), &agent))
        return 4;
    // The name last: whoever sees it can call at once.
    if (!bus.registerService(kService))
        return 5;
    return app.exec();
}

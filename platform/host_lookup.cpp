// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/host_lookup.hpp"

#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace {

// The lookups of one call: the answers so far, and the clock. Deletes itself when done.
class HostLookup : public QObject {
  public:
    // Being a child of `context` ends the lookup with it: destroying the context also destroys the
    // clock and drops answers still pending.
    HostLookup(QObject* context, std::function<void(HostAddresses)> done)
        : QObject(context), m_done(std::move(done)) {}

    void Start(const std::vector<std::string>& names, std::chrono::milliseconds limit) {
        // Counts answers, not distinct names: "a" given twice waits for two answers, and both fill
        // the one map entry.
        m_waiting = names.size();
        if (m_waiting == 0) {
            Finish();
            return;
        }
        m_clock.setSingleShot(true);
        QObject::connect(&m_clock, &QTimer::timeout, this, [this] { Finish(); });
        m_clock.start(limit);
        for (const std::string& name : names) {
            // Creates the empty entry up front, so a name that fails or answers too late is still
            // in the result.
            m_found[name];
            QHostInfo::lookupHost(QString::fromStdString(name), this,
                                  [this, name](const QHostInfo& info) { OnAnswer(name, info); });
        }
    }

  private:
    void OnAnswer(const std::string& name, const QHostInfo& info) {
        // An answer can still arrive between Finish() and the deferred deletion, when m_found has
        // already been moved away.
        if (m_finished)
            return;
        if (info.error() == QHostInfo::NoError) {
            for (const QHostAddress& address : info.addresses()) {
                bool isV4 = false;
                const quint32 ip = address.toIPv4Address(&isV4);
                if (isV4)
                    m_found[name].push_back(ip);
            }
        }
        // Failed lookups count down too; otherwise one bad name would hold the result back until
        // the limit.
        if (--m_waiting == 0)
            Finish();
    }

    void Finish() {
        if (m_finished)
            return;
        m_finished = true;
        // The callback hangs on the parent and owns the moved data, so it outlives this object,
        // whose deletion is deferred because Finish() may be running inside m_clock's own signal.
        m_clock.stop();
        // From the event loop: `done` may do anything, even destroy the context.
        QTimer::singleShot(0, parent(),
                           [done = std::move(m_done), found = std::move(m_found)] { done(found); });
        deleteLater();
    }

    std::function<void(HostAddresses)> m_done;
    HostAddresses m_found;
    std::size_t m_waiting = 0;
    QTimer m_clock;
    bool m_finished = false;
};

}  // namespace

void LookUpHosts(QObject* context, const std::vector<std::string>& names,
                 std::chrono::milliseconds limit, std::function<void(HostAddresses)> done) {
    auto* lookup = new HostLookup(context, std::move(done));
    lookup->Start(names, limit);
}

HostAddresses LookUpHostsAndWait(const std::vector<std::string>& names,
                                 std::chrono::milliseconds limit) {
    if (names.empty())
        return {};
    HostAddresses result;
    QObject context;
    QEventLoop loop;
    bool finished = false;
    // The callback refers to locals here; if the loop ends early, destroying `context` drops it.
    LookUpHosts(&context, names, limit, [&](HostAddresses found) {
        result = std::move(found);
        finished = true;
        loop.quit();
    });
    // quit() before exec() has no effect, so a finished lookup must not enter the loop.
    if (!finished)
        loop.exec();
    return result;
}

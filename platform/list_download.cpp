// SPDX-License-Identifier: GPL-3.0-or-later
#include "list_download.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <cstdio>
#include <optional>
#include <utility>

#include "platform/internet_address.hpp"

namespace {

// How much of a body Qt may hold before it is read here. Without a limit Qt takes in everything
// the server sends while the event loop is busy elsewhere (the window while it starts), gigabytes
// of an endless body, long before the cap is looked at.
constexpr qint64 kReadPieceBytes = 64 * 1024;

bool IsHttpScheme(const QUrl& url) {
    const QString scheme = url.scheme();
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ||
           scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// The user named this host, so it is fetched wherever it is. Hosts are compared as written (QUrl
// has lower-cased names and tidied IPv6): "localhost" and "127.0.0.1" are different hosts.
bool IsSameHost(const QUrl& a, const QUrl& b) {
    return a.host(QUrl::FullyEncoded) == b.host(QUrl::FullyEncoded);
}

// "15", "0.5": the timeout as people read it.
QString Seconds(std::chrono::milliseconds timeout) {
    return QString::number(static_cast<double>(timeout.count()) / 1000.0);
}

// A sentence ends with one full stop, whatever the text before it ends with.
QString Sentence(QString text) {
    while (text.endsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text + QLatin1Char('.');
}

// One download: the request in flight (a new one after each redirect), the body so far and the
// clock of the whole transfer. A child of the network access manager, so it goes with it.
class ListDownloadJob : public QObject {
  public:
    ListDownloadJob(QNetworkAccessManager& manager, const QUrl& url, ListDownloadRules rules,
                    std::function<void(ListDownloadResult)> done)
        : QObject(&manager),
          m_manager(manager),
          m_url(url),
          m_rules(std::move(rules)),
          m_done(std::move(done)) {}

    ~ListDownloadJob() override {
        DropLookup();
        DropReply();
    }

    void Start() {
        if (m_url.isEmpty()) {
            Finish(
                {false, QStringLiteral("Could not download the list: no address is set."), {}, {}});
            return;
        }
        if (!m_url.isValid()) {
            Fail(QStringLiteral("it is not a valid address"));
            return;
        }
        if (!IsHttpScheme(m_url) || m_url.host().isEmpty()) {
            Fail(QStringLiteral("only http and https addresses are downloaded"));
            return;
        }
        const QFileInfo target(m_rules.target_path);
        if (m_rules.target_path.isEmpty()) {
            Fail(QStringLiteral("there is no file to save it to"));
            return;
        }
        if (!target.absoluteDir().exists()) {
            Fail(QStringLiteral("the folder %1 does not exist")
                     .arg(QDir::toNativeSeparators(target.absolutePath())));
            return;
        }
        m_clock.setSingleShot(true);
        QObject::connect(&m_clock, &QTimer::timeout, this, [this] {
            Fail(QStringLiteral("timed out after %1 s").arg(Seconds(m_rules.timeout)));
        });
        m_clock.start(m_rules.timeout);
        Request(m_url);
    }

  private:
    void Request(const QUrl& url) {
        QNetworkRequest request(url);
        // Redirects are checked here, one by one: scheme, count and where they lead.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        // The body as sent, so that the cap counts what is really held: a few compressed bytes
        // could unpack into far more than the cap before the first look at them.
        request.setRawHeader("Accept-Encoding", "identity");
        m_headersSeen = false;
        m_refusal.clear();
        m_discarded = 0;
        m_reply = m_manager.get(request);
        m_reply->setReadBufferSize(kReadPieceBytes);
        QObject::connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] { OnHeaders(); });
        QObject::connect(m_reply, &QNetworkReply::readyRead, this, [this] { OnBody(); });
        QObject::connect(m_reply, &QNetworkReply::finished, this, [this] { OnFinished(); });
    }

    void OnHeaders() {
        if (m_reply == nullptr || m_headersSeen)
            return;
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return;  // not the answer's headers yet
        m_headersSeen = true;
        const int code = status.toInt();
        if (code >= 300 && code < 400) {
            FollowRedirect(code);
            return;
        }
        if (code < 200 || code >= 300) {
            const QString reason =
                m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().trimmed();
            // The reply is let run to its end, its body thrown away: cutting it short here
            // races with its own report of the error.
            m_refusal =
                reason.isEmpty()
                    ? QStringLiteral("the server answered HTTP %1").arg(code)
                    : QStringLiteral("the server answered HTTP %1 (%2)").arg(code).arg(reason);
            return;
        }
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > m_rules.max_bytes)
            FailTooLarge();
    }

    void FollowRedirect(int code) {
        const QByteArray location = m_reply->rawHeader("Location").trimmed();
        if (location.isEmpty()) {
            Fail(QStringLiteral("the server answered HTTP %1 without saying where to").arg(code));
            return;
        }
        const QUrl next = m_reply->url().resolved(QUrl::fromEncoded(location));
        if (!next.isValid() || !IsHttpScheme(next) || next.host().isEmpty()) {
            Fail(QStringLiteral("it redirects to %1, which is not an http or https address")
                     .arg(QString::fromUtf8(location.left(200))));
            return;
        }
        if (m_redirects >= m_rules.max_redirects) {
            Fail(QStringLiteral("it redirects more than %1 times").arg(m_rules.max_redirects));
            return;
        }
        ++m_redirects;
        DropReply();
        const QString shown = QString::fromUtf8(location.left(200));
        // Anyone on the internet can answer with a redirect: it must not aim this program at
        // the machine it runs on or at the local network. Only the user's own host is taken at
        // its word.
        if (IsSameHost(next, m_url)) {
            Request(next);
            return;
        }
        const QHostAddress literal(next.host());
        if (!literal.isNull()) {
            if (IsInternetAddress(literal))
                Request(next);
            else
                FailNotOnTheInternet(shown);
            return;
        }
        // A name is looked up first, and every address it has must be on the internet. The
        // clock of the whole transfer runs on meanwhile.
        m_lookup =
            QHostInfo::lookupHost(next.host(), this, [this, next, shown](const QHostInfo& info) {
                m_lookup = -1;
                if (m_finished)
                    return;
                if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
                    Fail(QStringLiteral("it redirects to %1, whose host was not found: %2")
                             .arg(shown, info.errorString()));
                    return;
                }
                for (const QHostAddress& address : info.addresses()) {
                    if (!IsInternetAddress(address)) {
                        FailNotOnTheInternet(shown);
                        return;
                    }
                }
                Request(next);
            });
    }

    void FailNotOnTheInternet(const QString& shown) {
        Fail(QStringLiteral("it redirects to %1, which is not an address on the internet")
                 .arg(shown));
    }

    void OnBody() {
        if (m_reply == nullptr)
            return;
        if (!m_headersSeen) {
            OnHeaders();
            if (m_reply == nullptr)
                return;
        }
        if (!m_refusal.isEmpty()) {
            m_discarded += m_reply->skip(m_reply->bytesAvailable());
            if (m_discarded > m_rules.max_bytes)
                Fail(m_refusal);
            return;
        }
        // Never more than the cap in memory: what waits is looked at before it is read.
        if (m_body.size() + m_reply->bytesAvailable() > m_rules.max_bytes) {
            FailTooLarge();
            return;
        }
        m_body += m_reply->readAll();
    }

    void OnFinished() {
        if (m_reply == nullptr)
            return;
        if (!m_headersSeen)
            OnHeaders();
        if (m_reply == nullptr)
            return;
        if (!m_refusal.isEmpty()) {
            Fail(m_refusal);
            return;
        }
        if (m_reply->error() != QNetworkReply::NoError) {
            Fail(m_reply->errorString());
            return;
        }
        OnBody();
        if (m_reply == nullptr)
            return;
        DropReply();
        m_clock.stop();
        if (m_rules.validate) {
            const QString error = m_rules.validate(m_body);
            if (!error.isEmpty()) {
                Fail(QStringLiteral("what came is not a valid list: %1").arg(error));
                return;
            }
        }
        Save();
    }

    void Save() {
        QSaveFile file(m_rules.target_path);
        if (!file.open(QIODevice::WriteOnly) || file.write(m_body) != m_body.size() ||
            !file.commit()) {
            const QString why = file.errorString();
            file.cancelWriting();
            Fail(QStringLiteral("could not save it to %1: %2")
                     .arg(QDir::toNativeSeparators(m_rules.target_path), why));
            return;
        }
        ListDownloadResult result;
        result.ok = true;
        result.message =
            QStringLiteral("Downloaded %1 bytes from %2 to %3.")
                .arg(m_body.size())
                .arg(m_url.toDisplayString(), QDir::toNativeSeparators(m_rules.target_path));
        result.saved_path = m_rules.target_path;
        result.body = std::move(m_body);
        Finish(std::move(result));
    }

    void FailTooLarge() {
        Fail(QStringLiteral("the file is larger than %1 bytes").arg(m_rules.max_bytes));
    }

    void Fail(const QString& why) {
        ListDownloadResult result;
        result.message =
            Sentence(QStringLiteral("Could not download %1: %2").arg(m_url.toDisplayString(), why));
        Finish(std::move(result));
    }

    // `done` is called from the event loop, never from inside DownloadList or a signal of the
    // reply, so that it may do anything, even destroy the manager.
    void Finish(ListDownloadResult result) {
        if (m_finished)
            return;
        m_finished = true;
        m_clock.stop();
        DropLookup();
        DropReply();
        m_body.clear();
        deleteLater();
        if (m_done) {
            QTimer::singleShot(
                0, &m_manager,
                [done = std::move(m_done), result = std::move(result)] { done(result); });
        }
    }

    void DropLookup() {
        if (m_lookup < 0)
            return;
        QHostInfo::abortHostLookup(m_lookup);
        m_lookup = -1;
    }

    void DropReply() {
        if (m_reply == nullptr)
            return;
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        QObject::disconnect(reply, nullptr, this, nullptr);
        // Aborted from the event loop: an abort inside one of the reply's own signals (the
        // headers of a body that is too large) makes it report its end twice.
        QTimer::singleShot(0, reply, [reply] {
            reply->abort();
            reply->deleteLater();
        });
    }

    QNetworkAccessManager& m_manager;
    const QUrl m_url;
    const ListDownloadRules m_rules;
    std::function<void(ListDownloadResult)> m_done;
    QPointer<QNetworkReply> m_reply;
    QTimer m_clock;
    QByteArray m_body;
    int m_redirects = 0;
    int m_lookup = -1;  // the host lookup of a redirect under way
    bool m_headersSeen = false;
    QString m_refusal;       // why an answer's HTTP status refuses it
    qint64 m_discarded = 0;  // bytes of such an answer thrown away
    bool m_finished = false;
};

}  // namespace

void DownloadList(QNetworkAccessManager& manager, const QUrl& url, ListDownloadRules rules,
                  std::function<void(ListDownloadResult)> done) {
    auto* job = new ListDownloadJob(manager, url, std::move(rules), std::move(done));
    job->Start();
}

ListDownloadResult DownloadListAndWait(const QUrl& url, ListDownloadRules rules) {
    int argc = 1;
    char name[] = "quillon";
    char* argv[] = {name, nullptr};
    std::optional<QCoreApplication> app;
    if (QCoreApplication::instance() == nullptr)
        app.emplace(argc, argv);

    ListDownloadResult result;
    bool finished = false;
    {
        QNetworkAccessManager manager;
        QEventLoop loop;
        DownloadList(manager, url, std::move(rules), [&](ListDownloadResult r) {
            result = std::move(r);
            finished = true;
            loop.quit();
        });
        if (!finished)
            loop.exec();
    }
    return result;
}

bool ReplaceWithDownload(const QString& downloaded, const QString& target) {
    return std::rename(QFile::encodeName(downloaded).constData(),
                       QFile::encodeName(target).constData()) == 0;
}

bool IsOlderThan(const QString& path, std::chrono::seconds age) {
    const QFileInfo info(path);
    if (!info.exists())
        return true;
    const QDateTime modified = info.fileTime(QFileDevice::FileModificationTime);
    return modified.secsTo(QDateTime::currentDateTimeUtc()) > age.count();
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Links on a site page whose scheme the browser does not show itself, clicked as a person clicks
// them in the real program: an ed2k file link goes where a row's download button sends a link
// (here Thunder's download agent, the stand-in on the private session bus); a magnet link is
// opened by the desktop's magnet handler only after the person said yes in the program's box,
// which names the scheme and the handler; a link of a scheme without a handler opens nothing.
// The desktop's handlers are stand-ins that record what they are asked to open, installed in
// the program's private XDG folders, and $BROWSER is one too: the toolkit's own way of opening
// links falls back to it for any scheme.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "e2e_fixture.hpp"
#include "fake_agent.hpp"
#include "local_http_server.hpp"
#include "quillon_instance.hpp"
#include "widgets/message_box.hpp"

namespace {

using namespace quillon::testing;

const QString kMagnet = QStringLiteral(
    "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=Quillon%20Film");
const QString kPopupMagnet =
    QStringLiteral("magnet:?xt=urn:btih:89abcdef0123456789abcdef0123456789abcdef&dn=Popup");
const QString kEd2k =
    QStringLiteral("ed2k://|file|Quillon%20Film.avi|734003200|E2000100000000000000000000000000|/");
const QString kNoHandler = QStringLiteral("quillon-none:nothing-opens-this");

// A link as an HTML attribute value.
QByteArray Attribute(const QString& link) {
    return link.toHtmlEscaped().toUtf8();
}

// The page: each link a big blue block at a known place, the page's (0, 0) at the browser's
// top left.
const QByteArray kPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>links</title><style>"
    "body{margin:0;background:#fff}"
    "a{position:absolute;left:20px;width:400px;height:60px;display:block;background:#3060c0;"
    "color:#fff;font-size:24px}</style></head><body>"
    "<a style=\"top:20px\" href=\"" +
    Attribute(kMagnet) + "\">magnet</a><a style=\"top:100px\" href=\"" + Attribute(kEd2k) +
    "\">ed2k</a><a style=\"top:180px\" href=\"" + Attribute(kNoHandler) +
    "\">none</a><a style=\"top:260px\" target=\"_blank\" href=\"" + Attribute(kPopupMagnet) +
    "\">popup</a></body></html>";

// The browser's top left in the main window, and the middle of each block there.
const QPoint kBrowser(7, 150);
const QPoint kMagnetLink = kBrowser + QPoint(220, 50);
const QPoint kEd2kLink = kBrowser + QPoint(220, 130);
const QPoint kNoHandlerLink = kBrowser + QPoint(220, 210);
const QPoint kPopupLink = kBrowser + QPoint(220, 290);

const QString kHandlerName = QStringLiteral("Torrent Test");
const QString kAskMagnet = QString::fromUtf8("是否用“Torrent Test”打开网页上的magnet链接?");
const QString kNoHandlerText = QString::fromUtf8("没有可以打开quillon-none链接的程序，链接未打开!");

// The message area of a message box: where its text is painted in white.
const QRect kMessageArea(80, 45, 270, 115);

// The white strokes of the message area.
QList<QPoint> MessageStrokes(const QImage& box) {
    QList<QPoint> strokes;
    const QImage area = box.copy(kMessageArea);
    for (int y = 0; y < area.height(); ++y) {
        for (int x = 0; x < area.width(); ++x) {
            const QRgb p = area.pixel(x, y);
            if (qRed(p) > 235 && qGreen(p) > 235 && qBlue(p) > 235)
                strokes << QPoint(x, y);
        }
    }
    return strokes;
}

// How well the box on the screen shows `text`: the program's own message box with that text,
// drawn here, compared stroke by stroke (intersection over union, 1 for the same text).
double ShowsText(const QImage& shot, const QString& text, int kind) {
    CMessageBox box;
    box.SetContent(QString::fromUtf8("提示"), text, kind);
    box.show();
    const QImage drawn = box.grab().toImage();
    box.hide();
    const QList<QPoint> want = MessageStrokes(drawn);
    const QList<QPoint> seen = MessageStrokes(shot);
    int both = 0;
    for (const QPoint& p : want)
        both += seen.contains(p);
    const int either = static_cast<int>(want.size() + seen.size()) - both;
    return either > 0 ? double(both) / either : 0;
}

class BrowserLinksE2e : public QuillonE2eTest {
  protected:
    // The program with the first site tab showing the page of links, the magnet and ed2k handlers
    // and the web browser of the desktop recording into `record`.
    std::optional<ShownWindow> StartWithThePage() {
        if (!site.listening()) {
            ADD_FAILURE() << "no local web server";
            return std::nullopt;
        }
        site.set_page(kPage);
        Launch();
        if (HasFatalFailure() || !scratch.isValid())
            return std::nullopt;
        record = scratch.filePath("opened");
        instance->WriteSettings(QString("[SITES]\r\nSite1=%1\r\n").arg(site.base_url()));
        const QString applications = instance->HomeFolder() + "/.local/share/applications";
        QDir().mkpath(applications);
        QFile entry(applications + "/quillon-test-links.desktop");
        if (!entry.open(QIODevice::WriteOnly)) {
            ADD_FAILURE() << "cannot write the handler's desktop entry";
            return std::nullopt;
        }
        entry.write("[Desktop Entry]\nType=Application\nName=" + kHandlerName.toUtf8() +
                    "\nExec=" URL_RECORDER_PATH
                    " %u\nMimeType=x-scheme-handler/magnet;x-scheme-handler/ed2k;\n");
        entry.close();
        QFile associations(instance->ConfigFolder() + "/mimeapps.list");
        if (!associations.open(QIODevice::WriteOnly)) {
            ADD_FAILURE() << "cannot write mimeapps.list";
            return std::nullopt;
        }
        associations.write(
            "[Default Applications]\nx-scheme-handler/magnet=quillon-test-links.desktop\n"
            "x-scheme-handler/ed2k=quillon-test-links.desktop\n");
        associations.close();
        instance->SetEnvironment("BROWSER", URL_RECORDER_PATH);
        instance->SetEnvironment("QUILLON_URL_RECORD", record);
        // No system folder takes part in finding handlers or Thunder.
        instance->SetEnvironment("XDG_CONFIG_DIRS", scratch.filePath("no-system-config"));
        instance->SetEnvironment("XDG_DATA_DIRS", scratch.filePath("no-system-data"));

        const ShownWindow window = StartMain();
        if (window.id.isEmpty())
            return std::nullopt;
        if (!instance->Click(window, place::Tab(0)))
            return std::nullopt;
        // The page is on the screen when its first and last blocks are.
        const bool shown = Eventually([&] {
            const QImage shot = instance->Shot(window);
            return !shot.isNull() && shot.pixel(kMagnetLink) == qRgb(0x30, 0x60, 0xC0) &&
                   shot.pixel(kPopupLink) == qRgb(0x30, 0x60, 0xC0);
        });
        if (!shown) {
            ADD_FAILURE() << "the page of links is not on the screen";
            return std::nullopt;
        }
        return window;
    }

    // What the desktop's handlers and browser were asked to open, one line each.
    QString Opened() const {
        QFile file(record);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Ends the program with Esc, from the eD2k tab: a key typed into a page stays with the page.
    void Quit(const ShownWindow& window) {
        ASSERT_TRUE(instance->Click(window, place::Tab(1)));
        ASSERT_TRUE(WaitForStatus(window, kIdle));
        QuitWithEscape(window);
    }

    local_http_server site;
    QTemporaryDir scratch;
    QString record;
};

TEST_F(BrowserLinksE2e, AnEd2kLinkGoesWhereTheDownloadButtonSendsLinks) {
    const auto started = StartWithThePage();
    ASSERT_TRUE(started);
    const ShownWindow window = *started;
    // Thunder is installed, its agent on the bus: the download goes there, not to the desktop's
    // ed2k handler.
    QFile registry(instance->SettingsFolder() + "/registry.ini");
    ASSERT_TRUE(registry.open(QIODevice::WriteOnly));
    registry.write(ThunderInstalledRegistry(QStringLiteral("/opt/thunder/xmp")));
    registry.close();
    FakeAgent agent({}, &instance->Desktop());
    ASSERT_TRUE(agent.IsRunning()) << agent.Error().toStdString();

    ASSERT_TRUE(instance->Click(window, kEd2kLink));
    const auto submitted = instance->WaitForWindow(kInfoTitle, {}, 60s);
    ASSERT_TRUE(submitted) << "no box after the ed2k link was clicked; opened: "
                           << Opened().toStdString();
    instance->SaveArtefact(instance->Shot(window), "page-ed2k-submitted");
    const QList<QJsonObject> calls = agent.Calls();
    ASSERT_EQ(calls.size(), 2) << "the agent got " << calls.size() << " calls";
    EXPECT_EQ(calls[0]["dispid"].toInt(), 2);
    EXPECT_EQ(calls[0]["args"].toArray().at(0).toObject()["value"].toString(), kEd2k);
    EXPECT_EQ(calls[1]["dispid"].toInt(), 9);
    instance->Focus(*submitted);
    ASSERT_TRUE(instance->Key("Return"));
    EXPECT_TRUE(Eventually([&] { return instance->Windows(kInfoTitle).empty(); }, 30s));
    EXPECT_TRUE(instance->Windows(kPromptTitle).empty()) << "a question besides the hand-off";
    // The marker: a magnet link opened with the person's yes must be the first thing the
    // desktop was asked to open, so the ed2k link never went there.
    ASSERT_TRUE(instance->Click(window, kMagnetLink));
    const auto ask = instance->WaitForWindow(kPromptTitle, {}, 60s);
    ASSERT_TRUE(ask) << "no question for the magnet link; opened: " << Opened().toStdString();
    ASSERT_TRUE(instance->Click(*ask, kBoxOk));
    ASSERT_TRUE(Eventually([&] { return !Opened().isEmpty(); }, 30s));
    EXPECT_EQ(Opened(), kMagnet + "\n") << "the desktop was asked to open the ed2k link too";
    ASSERT_TRUE(Eventually([&] { return instance->Windows(kPromptTitle).empty(); }, 30s));
    Quit(window);
}

TEST_F(BrowserLinksE2e, OtherSchemesOpenOnlyWhenThePersonSaysSo) {
    const auto started = StartWithThePage();
    ASSERT_TRUE(started);
    const ShownWindow window = *started;

    // A scheme no application takes: the box says so, nothing is opened.
    ASSERT_TRUE(instance->Click(window, kNoHandlerLink));
    auto refusal = instance->WaitForWindow(kPromptTitle, {}, 60s);
    ASSERT_TRUE(refusal) << "no box for a link without handler; opened: " << Opened().toStdString();
    QImage shot = instance->Shot(*refusal);
    instance->SaveArtefact(shot, "page-link-without-handler");
    EXPECT_GT(ShowsText(shot, kNoHandlerText, BOX_OK), 0.9);
    EXPECT_LT(ShowsText(shot, kAskMagnet, BOX_OKCANCEL), 0.5);
    instance->Focus(*refusal);
    ASSERT_TRUE(instance->Key("Return"));
    ASSERT_TRUE(Eventually([&] { return instance->Windows(kPromptTitle).empty(); }, 30s));

    // A magnet link: first the question naming the scheme and the handler, with nothing opened.
    ASSERT_TRUE(instance->Click(window, kMagnetLink));
    auto ask = instance->WaitForWindow(kPromptTitle, {}, 60s);
    ASSERT_TRUE(ask) << "no question for the magnet link; opened: " << Opened().toStdString();
    shot = instance->Shot(*ask);
    instance->SaveArtefact(shot, "page-magnet-question");
    EXPECT_GT(ShowsText(shot, kAskMagnet, BOX_OKCANCEL), 0.9);
    EXPECT_EQ(Opened(), QString()) << "opened before the person said yes";
    // Yes: the handler gets the link, once.
    ASSERT_TRUE(instance->Click(*ask, kBoxOk));
    EXPECT_TRUE(Eventually([&] { return Opened() == kMagnet + "\n"; }, 30s))
        << "opened: " << Opened().toStdString();
    ASSERT_TRUE(Eventually([&] { return instance->Windows(kPromptTitle).empty(); }, 30s));

    // A link that asks for a new window: the same question, and Cancel opens nothing; the next
    // yes then shows that nothing came before it.
    ASSERT_TRUE(instance->Click(window, kPopupLink));
    ask = instance->WaitForWindow(kPromptTitle, {}, 60s);
    ASSERT_TRUE(ask) << "no question for the magnet link in a new window; opened: "
                     << Opened().toStdString();
    EXPECT_GT(ShowsText(instance->Shot(*ask), kAskMagnet, BOX_OKCANCEL), 0.9);
    ASSERT_TRUE(instance->Click(*ask, kBoxCancel));
    ASSERT_TRUE(Eventually([&] { return instance->Windows(kPromptTitle).empty(); }, 30s));
    ASSERT_TRUE(instance->Click(window, kPopupLink));
    ask = instance->WaitForWindow(kPromptTitle, {}, 60s);
    ASSERT_TRUE(ask);
    ASSERT_TRUE(instance->Click(*ask, kBoxOk));
    EXPECT_TRUE(Eventually([&] { return Opened().count('\n') >= 2; }, 30s));
    Quit(window);
    EXPECT_EQ(Opened(), kMagnet + "\n" + kPopupMagnet + "\n");
}

}  // namespace

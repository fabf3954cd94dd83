// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/skin_util.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <optional>
#include <vector>

#include "platform/app_folders.hpp"

namespace {

// Collects file errors instead of showing a box, for the life of the fixture.
struct FileErrors {
    struct Report {
        QString path;
        QString reason;
    };
    static std::vector<Report>& Reports() {
        static std::vector<Report> reports;
        return reports;
    }
    static void Record(const QString& path, const QString& reason) {
        Reports().push_back({path, reason});
    }

    FileErrors() : previous(CSkinUtil::SetFileErrorReporter(&Record)) { Reports().clear(); }
    ~FileErrors() { CSkinUtil::SetFileErrorReporter(previous); }

    CSkinUtil::FileErrorReporter previous;
};

// Sets (or unsets, with nullopt) an environment variable and restores it afterwards.
class EnvVar {
  public:
    EnvVar(const char* name, std::optional<QString> value) : m_name(name) {
        if (qEnvironmentVariableIsSet(name))
            m_old = qEnvironmentVariable(name);
        Set(value);
    }
    ~EnvVar() { Set(m_old); }

  private:
    void Set(const std::optional<QString>& value) {
        if (value)
            qputenv(m_name, value->toLocal8Bit());
        else
            qunsetenv(m_name);
    }
    const char* m_name;
    std::optional<QString> m_old;
};

const QRgb kMagenta = qRgb(255, 0, 255);
const QRgb kSkin = qRgb(10, 20, 30);

QImage SkinOfSize(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(kSkin);
    return image;
}

// What the widget shows at (x, y): everything inside it unless a mask cuts it.
bool Visible(const QWidget& w, int x, int y) {
    if (!w.rect().contains(x, y))
        return false;
    return w.mask().isEmpty() || w.mask().contains(QPoint(x, y));
}

int HiddenCount(const QWidget& w) {
    int hidden = 0;
    for (int y = 0; y < w.height(); ++y)
        for (int x = 0; x < w.width(); ++x)
            hidden += Visible(w, x, y) ? 0 : 1;
    return hidden;
}

}  // namespace

// ---- loading -----------------------------------------------------------------------------------

TEST(LoadImageFromFile, DecodesAPngFromTheFile) {
    FileErrors errors;
    QTemporaryDir dir;
    const QString path = dir.filePath("skin.png");
    QImage source(4, 3, QImage::Format_ARGB32);
    source.fill(qRgba(1, 2, 3, 255));
    source.setPixel(3, 2, qRgba(0, 0, 0, 0));
    ASSERT_TRUE(source.save(path));

    std::unique_ptr<QImage> image;
    ASSERT_TRUE(CSkinUtil::LoadImageFromFile(path, image));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size(), QSize(4, 3));
    EXPECT_EQ(image->pixel(0, 0), qRgba(1, 2, 3, 255));
    EXPECT_EQ(qAlpha(image->pixel(3, 2)), 0);
    // The file is not needed after loading.
    QFile::remove(path);
    EXPECT_EQ(image->pixel(1, 1), qRgba(1, 2, 3, 255));
    EXPECT_TRUE(errors.Reports().empty());
}

TEST(LoadImageFromFile, MissingFileReportsOnceAndLeavesTheOutValue) {
    FileErrors errors;
    QTemporaryDir dir;
    const QString path = dir.filePath("res/absent.png");
    auto previous = std::make_unique<QImage>(2, 2, QImage::Format_RGB32);
    QImage* held = previous.get();

    EXPECT_FALSE(CSkinUtil::LoadImageFromFile(path, previous));
    EXPECT_EQ(previous.get(), held);
    ASSERT_EQ(errors.Reports().size(), 1u);
    EXPECT_EQ(errors.Reports()[0].path, path);
    EXPECT_FALSE(errors.Reports()[0].reason.isEmpty());
}

TEST(LoadImageFromFile, ANonImageLoadsAsAnEmptyImageThatDrawsNothing) {
    FileErrors errors;
    QTemporaryDir dir;
    const QString path = dir.filePath("notes.png");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture at all");
    file.close();

    std::unique_ptr<QImage> image;
    ASSERT_TRUE(CSkinUtil::LoadImageFromFile(path, image));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 0);
    EXPECT_EQ(image->height(), 0);
    EXPECT_TRUE(errors.Reports().empty());

    QImage canvas(5, 5, QImage::Format_RGB32);
    canvas.fill(kSkin);
    {
        QPainter p(&canvas);
        p.drawImage(QRect(0, 0, 5, 5), *image, QRect(0, 0, 5, 5));
    }
    EXPECT_EQ(canvas.pixel(2, 2), kSkin);
}

TEST(LoadImageFromResource, FindsResourcesByIdAndType) {
    std::unique_ptr<QImage> image;
    ASSERT_TRUE(CSkinUtil::LoadImageFromResource(7001, "PNG", image));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size(), QSize(3, 2));
    EXPECT_EQ(image->pixel(2, 1), qRgb(200, 10, 20));

    // Like a file, a resource that is no picture still gives an (empty) image.
    std::unique_ptr<QImage> notPicture;
    ASSERT_TRUE(CSkinUtil::LoadImageFromResource(7002, "png", notPicture));
    EXPECT_EQ(notPicture->size(), QSize(0, 0));
}

TEST(LoadImageFromResource, MissingIdOrTypeIsFalseAndSilent) {
    FileErrors errors;
    auto previous = std::make_unique<QImage>(1, 1, QImage::Format_RGB32);
    QImage* held = previous.get();
    EXPECT_FALSE(CSkinUtil::LoadImageFromResource(7999, "PNG", previous));
    EXPECT_FALSE(CSkinUtil::LoadImageFromResource(7001, "BITMAP", previous));
    EXPECT_EQ(previous.get(), held);
    EXPECT_TRUE(errors.Reports().empty());
}

// ---- folders -----------------------------------------------------------------------------------

TEST(GetExeFolder, IsTheExecutablesFolderWithATrailingSlash) {
    const QString folder = CSkinUtil::GetExeFolder();
    EXPECT_TRUE(folder.endsWith('/'));
    EXPECT_EQ(folder, QCoreApplication::applicationDirPath() + "/");
    EXPECT_TRUE(
        QFile::exists(folder + QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
}

TEST(GetCommonDataFolder, FollowsXdgConfigHome) {
    struct Case {
        const char* what;
        std::optional<QString> xdg;
        std::optional<QString> home;
        QString expected;
    };
    const Case cases[] = {
        {"absolute XDG_CONFIG_HOME", "/tmp/xdg", "/home/u", "/tmp/xdg/Lorvane"},
        {"unset XDG_CONFIG_HOME", std::nullopt, "/home/u", "/home/u/.config/Lorvane"},
        {"empty XDG_CONFIG_HOME", "", "/home/u", "/home/u/.config/Lorvane"},
        {"relative XDG_CONFIG_HOME is ignored", "rel/cfg", "/home/u", "/home/u/.config/Lorvane"},
        {"no folder can be named", std::nullopt, std::nullopt, ""},
        {"only a relative XDG_CONFIG_HOME", "rel/cfg", "", ""},
    };
    for (const Case& c : cases) {
        EnvVar xdg("XDG_CONFIG_HOME", c.xdg);
        EnvVar home("HOME", c.home);
        EXPECT_EQ(CSkinUtil::GetCommonDataFolder("Lorvane"), c.expected) << c.what;
        // The command-line tool names the same folder, toolkit or not.
        EXPECT_EQ(QString::fromStdString(SettingsFolder()), c.expected) << c.what;
    }
}

TEST(CreateCommonDataFolder, CreatesTheWholeChainOnce) {
    QTemporaryDir dir;
    const QString base = dir.filePath("a/b");
    EnvVar xdg("XDG_CONFIG_HOME", base);
    EXPECT_EQ(CSkinUtil::CreateCommonDataFolder("Lorvane"), base + "/Lorvane");
    EXPECT_TRUE(QDir(base + "/Lorvane").exists());
    // An existing folder is no error.
    EXPECT_EQ(CSkinUtil::CreateCommonDataFolder("Lorvane"), base + "/Lorvane");
}

TEST(CreateCommonDataFolder, CreatesNothingWhenNoFolderCanBeNamed) {
    QTemporaryDir dir;
    EnvVar xdg("XDG_CONFIG_HOME", std::nullopt);
    EnvVar home("HOME", std::nullopt);
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    EXPECT_EQ(CSkinUtil::CreateCommonDataFolder("Lorvane"), "");
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    QDir::setCurrent(cwd);
}

// ---- corner region -----------------------------------------------------------------------------

TEST(ApplyCornerRegion, NoMagentaInTheCornersLeavesTheWindowRectangular) {
    QWidget w;
    w.resize(40, 30);
    w.setMask(QRegion(0, 0, 5, 5));  // whatever was there before is replaced
    CSkinUtil::ApplyCornerRegion(&w, SkinOfSize(40, 30));
    EXPECT_EQ(HiddenCount(w), 0);
}

TEST(ApplyCornerRegion, CutsExactlyTheMagentaPixelsOfTheFourSquares) {
    const int W = 40, H = 30;
    QImage skin = SkinOfSize(W, H);
    // A rounded-corner pattern in each corner, plus magenta just outside every square.
    const QPoint corner[] = {{0, 0}, {1, 0}, {0, 1}, {5, 5}};
    std::vector<QPoint> cut;
    for (QPoint p : corner) {
        cut.push_back(p);
        cut.push_back({W - 1 - p.x(), p.y()});
        cut.push_back({p.x(), H - 1 - p.y()});
        cut.push_back({W - 1 - p.x(), H - 1 - p.y()});
    }
    for (QPoint p : cut)
        skin.setPixel(p, kMagenta);
    const QPoint kept[] = {{6, 0}, {0, 6}, {W - 7, 0}, {W - 1, 6}, {6, H - 1}, {20, 15}};
    for (QPoint p : kept)
        skin.setPixel(p, kMagenta);
    // Nearly magenta is not the key colour.
    skin.setPixel(2, 0, qRgb(254, 0, 255));

    QWidget w;
    w.resize(W, H);
    CSkinUtil::ApplyCornerRegion(&w, skin);
    for (QPoint p : cut)
        EXPECT_FALSE(Visible(w, p.x(), p.y())) << p.x() << "," << p.y();
    for (QPoint p : kept)
        EXPECT_TRUE(Visible(w, p.x(), p.y())) << p.x() << "," << p.y();
    EXPECT_EQ(HiddenCount(w), static_cast<int>(cut.size()));
}

TEST(ApplyCornerRegion, TinyWindowsWithOverlappingSquares) {
    struct Case {
        int w, h;
    };
    for (Case c : {Case{8, 8}, Case{3, 20}, Case{1, 1}}) {
        // Every pixel magenta: everything inside the (overlapping) squares goes, once.
        QImage skin(c.w, c.h, QImage::Format_RGB32);
        skin.fill(kMagenta);
        QWidget w;
        w.resize(c.w, c.h);
        CSkinUtil::ApplyCornerRegion(&w, skin);
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                const bool inSquare = (y < 6 || y >= c.h - 6) && (x < 6 || x >= c.w - 6);
                EXPECT_EQ(Visible(w, x, y), !inSquare)
                    << c.w << "x" << c.h << " at " << x << "," << y;
            }
        }
    }
}

TEST(ApplyCornerRegion, PositionsOutsideThePaintedImageAreNeverCut) {
    // The painted image is smaller than the window: the missing right and bottom parts have
    // no colour, whatever the image would hold there.
    QImage skin(10, 10, QImage::Format_RGB32);
    skin.fill(kMagenta);
    QWidget w;
    w.resize(30, 30);
    CSkinUtil::ApplyCornerRegion(&w, skin);
    EXPECT_EQ(HiddenCount(w), 36);
    EXPECT_FALSE(Visible(w, 5, 5));
    EXPECT_TRUE(Visible(w, 29, 0));
    EXPECT_TRUE(Visible(w, 0, 29));
}

namespace {

// A skinned window that re-applies its outline from every paint, as the dialogs do.
class CornerWindow : public QWidget {
  public:
    int paints = 0;

  protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QImage client = SkinOfSize(width(), height());
        client.setPixel(0, 0, kMagenta);
        client.setPixel(width() - 1, height() - 1, kMagenta);
        QPainter(this).drawImage(0, 0, client);
        CSkinUtil::ApplyCornerRegion(this, client);
    }
};

// A widget that counts its paints: the marker that shows a round of painting is over.
class PaintCounter : public QWidget {
  public:
    int paints = 0;

  protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

}  // namespace

TEST(ApplyCornerRegion, ApplyingFromPaintDoesNotPaintAgainAndAgain) {
    // A child, as the offscreen platform cannot mask top-level windows.
    QWidget top;
    top.resize(80, 60);
    CornerWindow& w = *new CornerWindow;
    w.setParent(&top);
    w.setGeometry(10, 10, 50, 40);
    PaintCounter& marker = *new PaintCounter;
    marker.setParent(&top);
    marker.setGeometry(65, 50, 10, 8);  // beside the window, not under it
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.paints > 0; }, 5000));
    // One round of painting: the marker asks for a paint and gets it, and whatever else was
    // asked for by then is painted in the same round.
    auto round = [&] {
        const int before = marker.paints;
        marker.update();
        return QTest::qWaitFor([&] { return marker.paints > before; }, 5000);
    };
    // The first paint cuts the corners, which may ask for one more paint.
    ASSERT_TRUE(round());
    const int settled = w.paints;
    // After that, rounds go by without the window being painted again.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(round());
    EXPECT_EQ(w.paints, settled);
    EXPECT_FALSE(Visible(w, 0, 0));
    EXPECT_FALSE(Visible(w, 49, 39));
    EXPECT_EQ(HiddenCount(w), 2);
}

// ---- sprite sheet conversion -------------------------------------------------------------------

TEST(BitmapFromHBitmap, CopiesThirtyTwoBitPixelsByteForByte) {
    QImage sheet(3, 2, QImage::Format_ARGB32);
    sheet.fill(0);
    sheet.setPixel(0, 0, 0x00112233);  // fourth byte 0: transparent, colour bytes kept as they are
    sheet.setPixel(2, 1, 0x80402010);
    sheet.setPixel(1, 0, 0xFF0000FF);

    auto out = BitmapFromHBitmap(sheet);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(out->size(), QSize(3, 2));
    const auto* row0 = reinterpret_cast<const quint32*>(out->constScanLine(0));
    const auto* row1 = reinterpret_cast<const quint32*>(out->constScanLine(1));
    EXPECT_EQ(row0[0], 0x00112233u);
    EXPECT_EQ(row0[1], 0xFF0000FFu);
    EXPECT_EQ(row1[2], 0x80402010u);  // taken as already premultiplied, not converted
}

TEST(BitmapFromHBitmap, AllZeroAlphaGivesATransparentBitmap) {
    QImage sheet(4, 1, QImage::Format_ARGB32);
    for (int x = 0; x < 4; ++x)
        sheet.setPixel(x, 0, 0x00FF8000u + static_cast<unsigned>(x));
    auto out = BitmapFromHBitmap(sheet);
    ASSERT_NE(out, nullptr);
    // One row: copied as it is, in order.
    const auto* row = reinterpret_cast<const quint32*>(out->constScanLine(0));
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(row[x], 0x00FF8000u + static_cast<unsigned>(x));
    // Drawn over anything, it changes nothing.
    QImage canvas(4, 1, QImage::Format_RGB32);
    canvas.fill(kSkin);
    {
        QPainter p(&canvas);
        p.drawImage(0, 0, *out);
    }
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(canvas.pixel(x, 0), kSkin);
}

TEST(BitmapFromHBitmap, SheetsWithoutAlphaComeOutOpaque) {
    for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_RGB888}) {
        QImage sheet(2, 3, format);
        sheet.fill(QColor(12, 34, 56));
        sheet.setPixelColor(1, 2, QColor(200, 100, 50));
        auto out = BitmapFromHBitmap(sheet);
        ASSERT_NE(out, nullptr) << format;
        EXPECT_EQ(out->pixel(0, 0), qRgba(12, 34, 56, 255)) << format;
        EXPECT_EQ(out->pixel(1, 2), qRgba(200, 100, 50, 255)) << format;
    }
}

TEST(BitmapFromHBitmap, NullImageGivesNoBitmap) {
    EXPECT_EQ(BitmapFromHBitmap(QImage()), nullptr);
}

TEST(ColorRef, LowByteIsRedAndDrawingIsOpaque) {
    EXPECT_EQ(kSkinBackColor, 0x00C4CB80u);
    EXPECT_EQ(ColorFromRef(kSkinBackColor), QColor(128, 203, 196, 255));
    EXPECT_EQ(ColorFromRef(0xFF0000FFu), QColor(255, 0, 0, 255));  // high byte ignored
}

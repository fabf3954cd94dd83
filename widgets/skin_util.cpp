// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/skin_util.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QRegion>
#include <QWidget>
#include <cstring>

#include "platform/app_folders.hpp"

namespace {

void ShowFileError(const QString& path, const QString& reason) {
    QMessageBox::warning(
        nullptr, QCoreApplication::applicationName(),
        QStringLiteral("无法打开文件“%1”。\n%2").arg(QDir::toNativeSeparators(path), reason));
}

CSkinUtil::FileErrorReporter g_fileErrorReporter = &ShowFileError;

QImage DecodeImage(const QByteArray& bytes) {
    // QImage::fromData copies the decoded pixels, so the image does not depend on `bytes`
    // afterwards. A decoding failure gives a null image: 0x0, and QPainter draws nothing.
    return QImage::fromData(bytes);
}

}  // namespace

CSkinUtil::FileErrorReporter CSkinUtil::SetFileErrorReporter(FileErrorReporter reporter) {
    FileErrorReporter previous = g_fileErrorReporter;
    g_fileErrorReporter = reporter != nullptr ? reporter : &ShowFileError;
    return previous;
}

bool CSkinUtil::LoadImageFromFile(const QString& path, std::unique_ptr<QImage>& out) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        g_fileErrorReporter(path, file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    out = std::make_unique<QImage>(DecodeImage(bytes));
    return true;
}

bool CSkinUtil::LoadImageFromResource(int id, const QString& type, std::unique_ptr<QImage>& out) {
    QFile resource(QStringLiteral(":/res/%1.%2").arg(id).arg(type.toLower()));
    if (!resource.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = resource.readAll();
    if (resource.error() != QFileDevice::NoError)
        return false;
    out = std::make_unique<QImage>(DecodeImage(bytes));
    return true;
}

QString CSkinUtil::GetExeFolder() {
    return QCoreApplication::applicationDirPath() + u'/';
}

QString CSkinUtil::GetCommonDataFolder(const QString& sub) {
    const QString base = QString::fromStdString(UserConfigHome());
    return base.isEmpty() ? base : base + u'/' + sub;
}

QString CSkinUtil::CreateCommonDataFolder(const QString& sub) {
    QString folder = GetCommonDataFolder(sub);
    if (!folder.isEmpty())
        QDir().mkpath(folder);
    return folder;
}

void CSkinUtil::ApplyCornerRegion(QWidget* window, const QImage& paintedClient) {
    if (window == nullptr)
        return;
    const int w = window->width();
    const int h = window->height();
    const QRgb key =
        qRgb(RedOf(kCornerKeyColor), GreenOf(kCornerKeyColor), BlueOf(kCornerKeyColor));

    QRegion region(0, 0, w, h);
    bool cut = false;
    auto scan = [&](int top, int left) {
        for (int y = top; y < top + CORNER_SIZE; ++y) {
            for (int x = left; x < left + CORNER_SIZE; ++x) {
                // Positions outside the window or the painted image have no colour. On a window
                // smaller than two squares the squares overlap; cutting a pixel twice is harmless.
                if (x < 0 || y < 0 || x >= w || y >= h || !paintedClient.valid(x, y))
                    continue;
                // pixel() is unpremultiplied ARGB; only an opaque magenta is the key colour.
                if (paintedClient.pixel(x, y) != key)
                    continue;
                region -= QRegion(x, y, 1, 1);
                cut = true;
            }
        }
    };
    scan(0, 0);
    scan(0, w - CORNER_SIZE);
    scan(h - CORNER_SIZE, 0);
    scan(h - CORNER_SIZE, w - CORNER_SIZE);

    // A full rectangle is kept as "no mask" so that a later resize is not clipped to the old
    // size. Qt repaints on every real change of the mask; the checks keep a repeated call from
    // a paint handler from scheduling another paint.
    if (!cut) {
        if (!window->mask().isEmpty())
            window->clearMask();
        return;
    }
    // Qt reads an empty mask as no mask at all; a window cut everywhere (all magenta and no
    // larger than the squares) gets a mask that lies wholly outside it instead.
    if (region.isEmpty())
        region = QRegion(-1, -1, 1, 1);
    if (window->mask() != region)
        window->setMask(region);
}

std::unique_ptr<QImage> BitmapFromHBitmap(const QImage& bitmap) {
    if (bitmap.isNull())
        return nullptr;

    // Bring the pixels into Qt's 32-bit word layout (0xAARRGGBB, the byte order of a Windows
    // 32-bit bitmap) without touching alpha or colour values where there is an alpha channel.
    QImage source;
    switch (bitmap.format()) {
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
        case QImage::Format_RGB32:  // Qt keeps the fourth byte at 0xFF: opaque
            source = bitmap;
            break;
        case QImage::Format_RGBA8888:
            source = bitmap.convertToFormat(QImage::Format_ARGB32);
            break;
        case QImage::Format_RGBA8888_Premultiplied:
            source = bitmap.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            break;
        default:
            source = bitmap.convertToFormat(bitmap.hasAlphaChannel()
                                                ? QImage::Format_ARGB32_Premultiplied
                                                : QImage::Format_RGB32);
            break;
    }
    if (source.isNull())
        return nullptr;

    auto result = std::make_unique<QImage>(source.width(), source.height(),
                                           QImage::Format_ARGB32_Premultiplied);
    if (result->isNull())
        return nullptr;  // out of memory
    const auto rowBytes = static_cast<std::size_t>(source.width()) * 4;
    for (int y = 0; y < source.height(); ++y) {
        std::memcpy(result->scanLine(y), source.constScanLine(y), rowBytes);
    }
    return result;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/skin_fonts.hpp"

#include <QFont>
#include <QStringList>

void InstallSkinFontSubstitutes() {
    const QString cjk = QStringLiteral("WenQuanYi Zen Hei");
    for (const char* name : {"黑体", "SimHei", "宋体", "SimSun"}) {
        QFont::insertSubstitution(QString::fromUtf8(name), cjk);
    }
    // Liberation Sans has Arial's metrics, so texts measured for Arial still fit; Chinese in
    // the same strings falls back to the CJK font.
    QFont::insertSubstitutions(QStringLiteral("Arial"), {QStringLiteral("Liberation Sans"), cjk});
}

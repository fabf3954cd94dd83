// SPDX-License-Identifier: GPL-3.0-or-later
// How fast the result list paints and follows the mouse with a full list.
//
//   build/release/bench/list_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <cstdio>

#include "resultlist/list_wnd.hpp"
#include "widgets/skin_fonts.hpp"

namespace {

constexpr int kWidth = 1264;
constexpr int kHeight = 590;

_ResultRow_Info Row(int i) {
    _ResultRow_Info row{};
    std::snprintf(row.szFileName, sizeof row.szFileName, "The.Example.Film.%d.1080p.BluRay.mkv", i);
    std::snprintf(row.szSizeText, sizeof row.szSizeText, "%d.%02d GB", i % 9, i % 100);
    row.nSources = i % 97;
    return row;
}

// A list as the main window makes it, inside a parent of the window's client size.
struct FullList {
    FullList() {
        parent.resize(kWidth, kHeight);
        list = new CListCtrlWnd;
        list->SetMetrics({55, 55});
        list->LoadSkin();
        list->Create(QRect(0, 0, kWidth, kHeight), &parent, 16000);
        list->SetBkColor(255, 228, 241, 247);
    }
    void Fill() {
        for (int i = 0; i < MAX_RESULT_ROWS; ++i)
            list->InsertItem(list->GetItemCount(), Row(i), 0);
    }
    QWidget parent;
    CListCtrlWnd* list;
    QImage surface{kWidth, kHeight, QImage::Format_ARGB32_Premultiplied};
};

void BM_PaintFullList(benchmark::State& state) {
    FullList f;
    f.Fill();
    for (auto _ : state) {
        QPainter painter(&f.surface);
        f.list->PaintList(painter);
    }
}
BENCHMARK(BM_PaintFullList)->Unit(benchmark::kMicrosecond);

void BM_Insert2000RowsThenPaint(benchmark::State& state) {
    FullList f;
    for (auto _ : state) {
        f.list->DeleteAllItems();
        f.Fill();
        QPainter painter(&f.surface);
        f.list->PaintList(painter);
    }
}
BENCHMARK(BM_Insert2000RowsThenPaint)->Unit(benchmark::kMicrosecond);

void BM_MouseMoveOverFullList(benchmark::State& state) {
    FullList f;
    f.Fill();
    {
        QPainter painter(&f.surface);
        f.list->PaintList(painter);  // lays the rows out
    }
    int y = 0;
    for (auto _ : state) {
        const QPointF p(1100, y);
        QMouseEvent move(QEvent::MouseMove, p, f.list->mapToGlobal(p), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(f.list, &move);
        y = (y + 7) % kHeight;
    }
}
BENCHMARK(BM_MouseMoveOverFullList)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallSkinFontSubstitutes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}

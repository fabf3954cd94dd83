// SPDX-License-Identifier: GPL-3.0-or-later
// How fast the result list paints and follows the mouse with a full list, and what Qt's own
// views take to paint the same 2000 rows at the same size: a QTableView with one column per
// field, and a QListView whose delegate paints each row as the same band.
//
//   build/release/bench/list_bench
//
// The BM_Render* figures are comparable with each other: each renders the whole widget once
// into the same QImage through QWidget::render(), which sends the widget a real paint event.
#include <benchmark/benchmark.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <cstdio>
#include <vector>

#include "platform/res_folder.hpp"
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
    std::snprintf(row.szLink, sizeof row.szLink,
                  "ed2k://|file|The.Example.Film.%d.1080p.BluRay.mkv|%d|%032X|/", i, i * 7919, i);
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

// ---- the same rows in Qt's own views ------------------------------------------------------

const QColor kBackColor(228, 241, 247);

// The 2000 rows as a table model: name, size, sources and link columns.
class RowModel : public QAbstractTableModel {
  public:
    RowModel() {
        m_rows.reserve(MAX_RESULT_ROWS);
        for (int i = 0; i < MAX_RESULT_ROWS; ++i)
            m_rows.push_back(Row(i));
    }
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 4; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        const _ResultRow_Info& row = m_rows[static_cast<std::size_t>(index.row())];
        switch (index.column()) {
            case 0:
                return QString::fromUtf8(row.szFileName);
            case 1:
                return QString::fromUtf8(row.szSizeText);
            case 2:
                return QString::asprintf("%d", row.nSources) + QStringLiteral("个");
            default:
                return QString::fromUtf8(row.szLink);
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        static const char* const names[] = {"Name", "Size", "Sources", "Link"};
        if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section >= 0 && section < 4)
            return QString::fromLatin1(names[section]);
        return QAbstractTableModel::headerData(section, orientation, role);
    }

  private:
    std::vector<_ResultRow_Info> m_rows;
};

// Paints a row of the model as the result list paints it: the band and its separator, the
// running number, name, size and sources, and the three row buttons.
class BandDelegate : public QStyledItemDelegate {
  public:
    BandDelegate() {
        const char* const files[3] = {"listbutton1", "listbutton2", "listbutton3"};
        for (int k = 0; k < 3; ++k)
            m_buttons[k] = QImage(ResFolder() + files[k] + ".png");
        m_numberFont.setPixelSize(18);
        m_numberFont.setBold(true);
        m_textFont.setPixelSize(14);
        m_textFont.setBold(true);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QRect r = option.rect;
        const int width = r.width();
        const int a = (width - 16) * 50 / 100;
        const int b = (width - 16) * 65 / 100;
        const int c = (width - 16) * 80 / 100;
        const QAbstractItemModel* model = index.model();
        const auto text = [&](int column) {
            return model->data(model->index(index.row(), column)).toString();
        };
        painter->save();
        painter->fillRect(QRect(r.left(), r.top(), width, 51), QColor(33, 158, 244));
        painter->fillRect(QRect(r.left(), r.top() + 51, width, 4), QColor(104, 158, 195));
        painter->setPen(Qt::white);
        painter->setFont(m_numberFont);
        const int numberHeight = QFontMetrics(m_numberFont).height();
        painter->drawText(QRect(22, r.top() + (55 - numberHeight) / 2, 60, numberHeight),
                          Qt::AlignLeft | Qt::AlignVCenter, RowNumberText(index.row()));
        painter->setFont(m_textFont);
        const QFontMetrics metrics(m_textFont);
        const auto draw = [&](const QRect& box, const QString& shown) {
            painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              metrics.elidedText(shown, Qt::ElideRight, box.width()));
        };
        draw(QRect(80, r.top() + 2, b - 200, 51), text(0));
        draw(QRect(a + 90, r.top() + 2, width - (a + 200), 51), text(1));
        draw(QRect(b + 100, r.top() + 2, width - (b + 200), 51), text(2));
        for (int k = 0; k < 3; ++k) {
            const QImage& image = m_buttons[k];
            painter->drawImage(QRect(c + 85 + 45 * k, r.top() + 10, image.width(), image.height()),
                               image);
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width() > 0 ? option.rect.width() : 1, 55};
    }

  private:
    QImage m_buttons[3];
    QFont m_numberFont{QStringLiteral("Arial")};
    QFont m_textFont{QStringLiteral("Arial")};
};

void UseListBackground(QAbstractItemView& view) {
    QPalette palette = view.palette();
    palette.setColor(QPalette::Base, kBackColor);
    view.setPalette(palette);
}

// Shows a widget at the list's size and lets it finish laying out before anything is timed.
void ShowAtListSize(QWidget& widget) {
    widget.resize(kWidth, kHeight);
    widget.show();
    QApplication::processEvents();
}

void RenderLoop(benchmark::State& state, QWidget& widget) {
    QImage surface(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        widget.render(&surface);
        benchmark::DoNotOptimize(surface.constBits());
    }
}

void BM_RenderFullList(benchmark::State& state) {
    FullList f;
    f.Fill();
    ShowAtListSize(f.parent);
    RenderLoop(state, *f.list);
}
BENCHMARK(BM_RenderFullList)->Unit(benchmark::kMicrosecond);

// A render after every page step, down to the end and back up, so that each one shows rows the
// paint before did not.
void BM_RenderFullListPaging(benchmark::State& state) {
    FullList f;
    f.Fill();
    ShowAtListSize(f.parent);
    QImage surface(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    int step = SB_PAGEDOWN;
    for (auto _ : state) {
        const int before = f.list->Rows().GetScrollOffset();
        f.list->OnVScroll(step);
        if (f.list->Rows().GetScrollOffset() == before) {
            step = step == SB_PAGEDOWN ? SB_PAGEUP : SB_PAGEDOWN;
            f.list->OnVScroll(step);
        }
        f.list->render(&surface);
        benchmark::DoNotOptimize(surface.constBits());
    }
}
BENCHMARK(BM_RenderFullListPaging)->Unit(benchmark::kMicrosecond);

void BM_RenderTableView(benchmark::State& state) {
    RowModel model;
    QTableView view;
    view.setModel(&model);
    view.setWordWrap(false);  // one line per cell, elided, as the list shows its texts
    view.verticalHeader()->setDefaultSectionSize(55);
    view.setColumnWidth(0, 600);
    view.setColumnWidth(1, 150);
    view.setColumnWidth(2, 100);
    view.horizontalHeader()->setStretchLastSection(true);
    UseListBackground(view);
    ShowAtListSize(view);
    RenderLoop(state, view);
}
BENCHMARK(BM_RenderTableView)->Unit(benchmark::kMicrosecond);

void BM_RenderBandListView(benchmark::State& state) {
    RowModel model;
    BandDelegate delegate;
    QListView view;
    view.setUniformItemSizes(true);
    view.setFrameShape(QFrame::NoFrame);
    view.setModel(&model);
    view.setItemDelegate(&delegate);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    UseListBackground(view);
    ShowAtListSize(view);
    RenderLoop(state, view);
}
BENCHMARK(BM_RenderBandListView)->Unit(benchmark::kMicrosecond);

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

// SPDX-License-Identifier: GPL-3.0-or-later
// quillon-gallery: shows the skinned widgets in all their looks, and the skin pictures, so that
// a change of the look can be reviewed at a glance (or in a screenshot).
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <cstdio>
#include <vector>

#include "platform/res_folder.hpp"
#include "resultlist/list_wnd.hpp"
#include "widgets/color_edit.hpp"
#include "widgets/message_box.hpp"
#include "widgets/register_dialog.hpp"
#include "widgets/skin_fonts.hpp"
#include "widgets/skin_util.hpp"
#include "widgets/skinned_buttons.hpp"

namespace {

// A button whose look can be set directly, to show every state side by side.
template <class Button>
class Showcase : public Button {
  public:
    // The base class is a template parameter, so names inherited from it are found only through
    // this->. The state is set first and the repaint requested after it, so the next paint shows
    // the new look.
    void Show(ButtonState state) {
        this->SetState(state);
        this->update();
    }
};

// The order matters: the loops below use the index 0 to 2 both here and for placing the buttons,
// and the section titles name the looks in the same order.
const ButtonState kStates[] = {STATE_NORMAL, STATE_HOVER, STATE_PRESSED};

// Nothing is put between the two parts, so the folder string has to end with its own separator.
QString Res(const QString& name) {
    return ResFolder() + name;
}

// The gallery's canvas: a dark band like the main window's, with section titles.
class Gallery : public QWidget {
  public:
    // Lays everything out from top to bottom with one running y: caption buttons at 40, tabs at
    // 100 and 160, text buttons at 240, list at 300, dialogs at 662, pictures at 992. Changing one
    // step moves all that follows, except the positions given as plain numbers.
    Gallery() {
        setWindowTitle("Quillon gallery");
        resize(1300, 1560);
        int y = 40;

        // Caption buttons, each in its three looks.
        int x = 20;
        for (const char* name : {"close", "minimize", "maximize", "restore"}) {
            for (int s = 0; s < 3; ++s) {
                auto* b = new Showcase<PNGButton>;
                const QString base = QString("btn_sys_%1_0").arg(name);
                // The skin has three pictures for a caption button, so the first one, for example
                // btn_sys_close_01.png, is passed again as the fourth.
                b->CreateButton(x, y, this, 15000, Res(base + "1.png"), Res(base + "2.png"),
                                Res(base + "3.png"), Res(base + "1.png"));
                b->Show(kStates[s]);
                x += 40;
            }
            x += 20;
        }
        Title("caption buttons: normal, hover, pressed", 20, y - 14);

        // Engine tabs.
        y += 60;
        x = 20;
        // The outer loop is the state, so four tabs of one look stand together. They are 130
        // pixels wide and set 140 apart.
        for (int s = 0; s < 3; ++s) {
            for (const char* mode : {"5", "2", "3", "4"}) {
                auto* tab = new Showcase<TabButton>;
                const QString base = QString("ViewMode%1").arg(mode);
                tab->CreateButton(x, y, this, 15027, Res(base + ".png"), Res(base + "_Hover.png"),
                                  Res(base + "_Pushed.png"), Res(base + ".png"));
                tab->Show(kStates[s]);
                x += 140;
            }
            // Normal and hover tabs share a row that ends at 1130. Four more would reach 1690,
            // past the 1300-pixel window, so the selected ones start a new row.
            if (s == 1) {
                x = 20;
                y += 60;
            }
        }
        // The row break has already moved y to 160, so the title's place is given directly: 14
        // pixels above the first row at 100.
        Title("engine tabs: normal, hover, selected", 20, 86);

        // Text buttons in their three looks.
        y += 80;
        x = 20;
        struct Caption {
            const char* text;
            int w, h;
            bool sort;
        };
        // Each caption takes three times its width plus 8, then a gap of 16. The five groups
        // together end at 1240, which still fits the window.
        for (const Caption& c : {Caption{"开始搜索", 80, 30, false},
                                 Caption{"热词搜索", 80, 30, false}, Caption{"确定", 70, 26, false},
                                 Caption{"&取消", 70, 26, false}, Caption{"排", 40, 20, true}}) {
            for (int s = 0; s < 3; ++s) {
                auto* b = new Showcase<TextButton>;
                b->CreateButton(x, y, c.w, c.h, this, 15015, kTextButtonNormalFace,
                                kTextButtonHoverFace, kTextButtonPressedFace,
                                kTextButtonDisabledFace,
                                c.sort ? kTextButtonNormalFace : kSkinBackColor,
                                QString::fromUtf8(c.text), kTextButtonFontSize);
                b->Show(kStates[s]);
                x += c.w + 8;
            }
            x += 16;
        }
        Title("text buttons: normal, hover, pressed", 20, y - 14);

        // The keyword box, beside the selected tabs.
        auto* edit = new CColorEdit(this);
        edit->setGeometry(620, 170, 300, 30);
        edit->setText(QString::fromUtf8("流浪地球"));
        edit->setFont(QFont(QString::fromUtf8("宋体"), 12));

        // The result list, with a held and a hovered row button.
        y += 60;
        Title("result list", 20, y - 14);
        auto* list = new CListCtrlWnd;
        list->SetMetrics({55, 55});
        list->LoadSkin();
        list->Create(QRect(20, y, 1264, 330), this, 16000);
        list->SetBkColor(255, 228, 241, 247);
        const char* names[] = {"Big.Buck.Bunny.2008.1080p.BluRay.x264.mkv",
                               "流浪地球.2019.国语中字.mp4", "Sintel.2010.720p.x264.mp4",
                               "中国好声音 第三季 全集.rar"};
        const char* sizes[] = {"0.68 GB", "4.38 GB", "0.90 MB", "10.00 GB"};
        // Kept in step with the texts above by index: 943718 bytes is 0.90 MB, and 10737418240 is
        // exactly 10 GB in units of 1024.
        const std::uint64_t bytes[] = {730144440, 4700000000, 943718, 10737418240};
        for (int i = 0; i < 24; ++i) {
            _ResultRow_Info row{};
            std::snprintf(row.szFileName, sizeof row.szFileName, "%s", names[i % 4]);
            std::snprintf(row.szSizeText, sizeof row.szSizeText, "%s", sizes[i % 4]);
            // Spreads the counts over 0 to 210 without repeating in these 24 rows: row 5 gets 185,
            // row 6 gets 222 - 211 = 11.
            row.nSources = (i * 37) % 211;
            list->InsertItem(list->GetItemCount(), row, bytes[i % 4]);
        }
        // The looks are written straight into the rows, with no mouse involved. This has to follow
        // the loop, because rows 1 and 2 must exist.
        list->GetItem(1)->bButtonHover[1] = 1;
        list->GetItem(2)->bButtonDown[2] = 1;

        // The dialogs as they show themselves.
        y += 350;
        Title("dialogs", 20, y - 2);
        m_dialogsTop = y + 12;
        CMessageBox question;
        question.SetContent(
            QString::fromUtf8("提示"),
            QString::fromUtf8("需要迅雷影音来播放p2p视频，是否访问迅雷主页来下载迅雷影音?"),
            BOX_OKCANCEL);
        CMessageBox notice;
        notice.SetContent(
            QString::fromUtf8("信息提示"),
            QString::fromUtf8("下载链接已经复制好，请用迅雷等工具下载或播放，5秒后关闭"),
            BOX_COPIED_COUNTDOWN);
        CRegisterDialog about(QStringLiteral("https://example.org/"));
        // The dialogs are locals that end with this constructor, so what stays is a pixmap of each
        // for paintEvent. They are opened with show(), which returns at once, and not with exec(),
        // which would block here.
        for (QDialog* dialog : std::initializer_list<QDialog*>{&question, &notice, &about}) {
            dialog->show();
            m_dialogs.push_back(dialog->grab());
            dialog->hide();
        }

        // Every picture file, at its size.
        m_picturesTop = m_dialogsTop + 330;
        Title("skin pictures", 20, m_picturesTop - 14);
    }

  protected:
    // Paints what lies beneath the child widgets. The picture folder is listed and read again on
    // every paint, so regenerated files appear with the next repaint.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 121, 107));
        int dx = 20;
        for (const QPixmap& shot : m_dialogs) {
            p.drawPixmap(dx, m_dialogsTop, shot);
            dx += shot.width() + 20;
        }
        p.fillRect(QRect(0, m_picturesTop - 20, width(), height()), QColor(128, 203, 196));
        int x = 20;
        int y = m_picturesTop;
        int rowHeight = 0;
        const QStringList files = QDir(ResFolder()).entryList({"*.png"}, QDir::Files);
        for (const QString& name : files) {
            QImage image(Res(name));
            if (name == "icon.png")
                image = image.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            // Starts a new row when the picture would cross the right margin. At a width of 1300,
            // one 396 wide at x = 900 would end at 1296, beyond 1280, so it wraps. The row just
            // finished sets the step down by its tallest picture.
            if (x + image.width() > width() - 20) {
                x = 20;
                y += rowHeight + 10;
                rowHeight = 0;
            }
            p.drawImage(x, y, image);
            x += image.width() + 10;
            rowHeight = std::max(rowHeight, image.height());
        }
    }

  private:
    // The label is a child of the gallery, which shows and deletes it. A label added after the
    // window is visible would need its own show().
    void Title(const char* text, int x, int y) {
        auto* label = new QLabel(QString::fromUtf8(text), this);
        label->setStyleSheet("color: white; font: bold 11px 'Liberation Sans';");
        label->move(x, y);
    }

    int m_dialogsTop = 0;
    int m_picturesTop = 0;
    std::vector<QPixmap> m_dialogs;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Comes before the gallery is built, since its constructor already creates the widgets and
    // grabs the dialogs.
    InstallSkinFontSubstitutes();
    Gallery gallery;
    gallery.show();

    const QStringList args = app.arguments();
    const int at = static_cast<int>(args.indexOf("--screenshot"));
    if (at >= 0 && at + 1 < args.size()) {
        const QString file = args[at + 1];
        // Waits until the event loop has run for 300 ms, so the window has been laid out and
        // painted. The file name is captured by value because the timer fires after this block has
        // ended, and the exit code tells a script whether saving worked.
        QTimer::singleShot(300, &gallery, [&gallery, file] {
            const bool saved = gallery.grab().save(file);
            std::fprintf(stderr, saved ? "saved %s\n" : "could not save %s\n", qPrintable(file));
            QApplication::exit(saved ? 0 : 1);
        });
    }
    return app.exec();
}

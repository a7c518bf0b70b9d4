// SPDX-License-Identifier: GPL-3.0-or-later
// Building the main window: the layout comes from form1.ui; this file adds
// what a .ui file cannot say (window frame, icon, logo, timer, wiring) and
// runs the create event once every control exists.
#include "form1.h"

#include "desktop_integration.h"
#include "koriva_resources.h"
#include "player_remote.h"
#include "player_state.h"
#include "screen_placement.h"
#include "station_logo.h"
#include "ui_fonts.h"
#include "ui_form1.h"
#include "volume_meter.h"
#include "window_port.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QPixmap>
#include <QTextDocument>
#include <QTextOption>

#include <atomic>

namespace {

std::atomic<TForm1::MessageHook> messageHook{nullptr};

}  // namespace

void TForm1::SetMessageHookForTesting(MessageHook hook)
{
    messageHook.store(hook);
}

// The remote of a window: it presses the window's controls and reads the
// window's player state. Made here, where the window's parts are known, so
// the remote itself knows nothing of the window.
koriva::app::PlayerRemote::PlayerRemote(TForm1& form) : PlayerRemote(form.playerState(), *form.ui(), &form) {}

TForm1::TForm1(QWidget* parent) : QMainWindow(parent), ui_(std::make_unique<Ui::TForm1>())
{
    koriva::resources::InitResources();
    koriva::app::InstallFontFallbacks();
    ui_->setupUi(this);

    // Single fixed border with a close box and minimise, but no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setWindowIcon(QIcon(QStringLiteral(":/koriva/window-icon.png")));

    // The logo is centred; a picture larger than the image is scaled down
    // keeping its proportions, a smaller one is left as it is.
    ui_->Image1->setPixmap(koriva::app::StationLogo(ui_->Image1->size(), devicePixelRatioF()));

    // The version field shows one centred line.
    QTextDocument* memo = ui_->Memo1->document();
    memo->setDocumentMargin(1);
    QTextOption centred = memo->defaultTextOption();
    centred.setAlignment(Qt::AlignHCenter);
    memo->setDefaultTextOption(centred);

    // The client area below the menu bar is exactly the panel.
    ui_->Panel1->setFixedSize(224, 470);
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    state_ = std::make_unique<koriva::app::PlayerState>(ui_->Label4->text(), ui_->Label3->text(), ui_->Label5->text());
    showPlayerState();
    desktop_ = std::make_unique<koriva::app::DesktopIntegration>(*this, *ui_, *state_);

    // New streams start at what the slider shows.
    koriva::playback::KeepVolume(ui_->TrackBar1->value());

    port_ = std::make_unique<koriva::winapi::WindowPort>(this, [this](TMessage& message) {
        if (MessageHook hook = messageHook.load())
            hook(*this, message);
        WndProc(message);
    });
    wireControls();

    FormCreate();

    timer1_.setInterval(50);
    connect(&timer1_, &QTimer::timeout, this, [this] { Timer1Timer(&timer1_); });
    timer1_.start();
}

TForm1::~TForm1()
{
    // First release every thread that is still waiting for this window, so
    // none of them can hold up the engine's release below.
    port_->close();
    timer1_.stop();
    FormDestroy();
}

void TForm1::wireControls()
{
    connect(ui_->Button6, &QPushButton::clicked, this, [this] { Button1Click(ui_->Button6); });
    connect(ui_->Button2, &QPushButton::clicked, this, [this] { Button1Click(ui_->Button2); });
    connect(ui_->Button11, &QPushButton::clicked, this, [this] { Button11Click(ui_->Button11); });
    connect(ui_->TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(ui_->TrackBar1); });

    connect(ui_->Optimizer1, &QAction::triggered, this, [this] { Close1Click(ui_->Optimizer1); });
    connect(ui_->Webpage1, &QAction::triggered, this, [this] { Webpage1Click(ui_->Webpage1); });
    connect(ui_->Version1, &QAction::triggered, this, [this] { Version1Click(ui_->Version1); });
    connect(ui_->CopyrightNotice1, &QAction::triggered, this, [this] { CopyrightNotice1Click(ui_->CopyrightNotice1); });
    connect(ui_->Contact1, &QAction::triggered, this, [this] { Contact1Click(ui_->Contact1); });
}

void TForm1::placeCentred()
{
    // The frame must have its final size before it is centred.
    adjustSize();
    koriva::app::CentreOnScreen(*this);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) {
        closed_ = true;
        QCoreApplication::quit();
    }
}

void TForm1::setVisible(bool visible)
{
    // The update check runs before the window is placed and appears (Qt's
    // show event comes too late for that: the window goes on screen right
    // after it, even when the check has closed it); it runs on the first show
    // only.
    if (visible && !shownOnce_) {
        shownOnce_ = true;
        FormShow(this);
        if (closed_) {
            // Closed by the check before the message loop runs: a quit now
            // would be lost, so it waits for the loop to start.
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
            return;
        }
        placeCentred();
        QMainWindow::setVisible(visible);
        desktop_->windowShown();
        return;
    }
    QMainWindow::setVisible(visible);
}

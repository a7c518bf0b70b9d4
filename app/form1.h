// SPDX-License-Identifier: GPL-3.0-or-later
// TForm1: the player's one window, built from form1.ui. Lives on the UI
// thread; other threads reach it only through SendMessageW to `win`.
#pragma once

#include "win_api.h"

#include <QMainWindow>
#include <QTimer>

#include <cstdint>
#include <memory>

namespace Ui {
class TForm1;
}

namespace koriva::winapi {
class WindowPort;
}

namespace koriva::app {
class DesktopIntegration;
class PlayerState;
}  // namespace koriva::app

using koriva::winapi::TMessage;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The controls, named as in form1.ui: ui()->Memo1, ui()->Button6, ...
    [[nodiscard]] Ui::TForm1* ui() const { return ui_.get(); }
    // What the player is doing, as the lines show it.
    [[nodiscard]] koriva::app::PlayerState& playerState() const { return *state_; }

    // start-up / shutdown
    void FormCreate();
    void FormDestroy();

    // stream commands, volume, meter
    void Button1Click(QObject* Sender);
    void Button11Click(QObject* Sender);
    void Timer1Timer(QObject* Sender);
    void TrackBar1Change(QObject* Sender);

    // update check (form1_update.cpp)
    void FormShow(QObject* Sender);
    bool DownloadURL(const QString& aUrl, QString& s);

    // menu commands (form1_menu.cpp)
    void Close1Click(QObject* Sender);
    void Webpage1Click(QObject* Sender);
    void Version1Click(QObject* Sender);
    void CopyrightNotice1Click(QObject* Sender);
    void Contact1Click(QObject* Sender);

    // Test hook: called on the UI thread with every message that reaches
    // WndProc, before WndProc handles it. Null switches it off.
    using MessageHook = void (*)(TForm1& form, const TMessage& message);
    // NOLINTNEXTLINE(readability-identifier-naming): the name its tests call
    static void SetMessageHookForTesting(MessageHook hook);

    // The first show runs the update check (FormShow) before the window is
    // placed and appears; a check that closes the window keeps it off screen.
    void setVisible(bool visible) override;

protected:
    // Player notifications arrive here, on the UI thread: the player state
    // takes them, and a failed connection opens its box.
    virtual void WndProc(TMessage& Message);

    // Closing the main window ends the program, modal loops included.
    void closeEvent(QCloseEvent* event) override;

private:
    void wireControls();
    void placeCentred();
    // The stream lines show what the player state holds.
    void showPlayerState();

    std::unique_ptr<Ui::TForm1> ui_;
    std::unique_ptr<koriva::winapi::WindowPort> port_;
    QTimer timer1_;  // the level timer: 50 ms, for the window's whole life
    bool shownOnce_ = false;
    bool closed_ = false;  // set by an accepted close
    std::unique_ptr<koriva::app::PlayerState> state_;
    // Media controls, shortcuts, screen reader names, remembered volume;
    // last, so it goes before the controls it uses.
    std::unique_ptr<koriva::app::DesktopIntegration> desktop_;
};

// Shows `message` and below it "(error code: <code>)" in a box owned by
// `win`, and returns when the box is closed.
void ShowErrorBox(const QString& message, std::int32_t code);

// ShowErrorBox with the audio engine's current error code.
void Error(const QString& message);

// Hands one of our own fixed addresses to the desktop's default action (the
// web browser). A desktop that cannot open it changes nothing: no message,
// and whatever the caller does next still happens.
void OpenAddress(const QString& address);

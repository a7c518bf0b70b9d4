// SPDX-License-Identifier: GPL-3.0-or-later
// Everything that makes the window a good citizen of the Linux desktop
// without changing it: the media controls on the session bus (MPRIS), the
// keyboard shortcuts, the names a screen reader reads, and the volume kept
// across runs. The window builds it once its controls exist. UI thread.
#pragma once

#include "volume_memory.h"

#include <QObject>
#include <QTimer>

class QWidget;

namespace Ui {
class TForm1;
}

namespace koriva::app {

class MprisService;
class PlayerRemote;
class PlayerState;

class DesktopIntegration : public QObject {
public:
    // Sets the slider to the position kept by the last run (before the
    // window applies it to the streams that follow). The window, its
    // controls and its player state outlive this object.
    DesktopIntegration(QWidget& window, Ui::TForm1& controls, PlayerState& state);
    // Writes a volume change that is still waiting.
    ~DesktopIntegration() override;

    // The window is up: the player appears on the session bus.
    void windowShown();

private:
    void keepVolume();

    Ui::TForm1& controls_;
    VolumeMemory memory_;
    QTimer keepTimer_;  // one write per burst of slider moves
    PlayerRemote* remote_;
    MprisService* mpris_;
};

}  // namespace koriva::app

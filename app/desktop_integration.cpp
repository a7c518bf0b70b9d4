// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop_integration.h"

#include "accessibility.h"
#include "keyboard_shortcuts.h"
#include "mpris_service.h"
#include "player_remote.h"
#include "ui_form1.h"

namespace koriva::app {

namespace {

// Where the slider stands when no earlier run says otherwise.
constexpr int kStartPosition = 100;

}  // namespace

DesktopIntegration::DesktopIntegration(QWidget& window, Ui::TForm1& controls, PlayerState& state) : controls_(controls)
{
    controls.TrackBar1->setValue(memory_.Recall(kStartPosition));

    // Both die with this object, which the window destroys before its
    // controls and its player state.
    remote_ = new PlayerRemote(state, controls, this);
    mpris_ = new MprisService(window, *remote_);
    mpris_->setParent(this);
    InstallKeyboardShortcuts(window, controls, *remote_);
    DescribeForAssistiveTechnology(controls);

    keepTimer_.setSingleShot(true);
    keepTimer_.setInterval(500);
    connect(&keepTimer_, &QTimer::timeout, this, &DesktopIntegration::keepVolume);
    connect(remote_, &PlayerRemote::volumeChanged, &keepTimer_, qOverload<>(&QTimer::start));
}

DesktopIntegration::~DesktopIntegration()
{
    if (keepTimer_.isActive())
        keepVolume();
}

void DesktopIntegration::keepVolume()
{
    keepTimer_.stop();
    memory_.Keep(controls_.TrackBar1->value());
}

void DesktopIntegration::windowShown()
{
    mpris_->registerOnBus();
}

}  // namespace koriva::app

// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop_integration.h"

#include "accessibility.h"
#include "form1.h"
#include "keyboard_shortcuts.h"
#include "mpris_service.h"
#include "player_remote.h"
#include "ui_form1.h"

namespace koriva::app {

namespace {

// Where the slider stands when no earlier run says otherwise.
constexpr int kStartPosition = 100;

}  // namespace

DesktopIntegration::DesktopIntegration(TForm1& form) : form_(form)
{
    form.ui()->TrackBar1->setValue(memory_.Recall(kStartPosition));

    // Both die with this object, which the window destroys before its
    // controls.
    remote_ = new PlayerRemote(form);
    remote_->setParent(this);
    mpris_ = new MprisService(form, *remote_);
    mpris_->setParent(this);
    InstallKeyboardShortcuts(form, *remote_);
    DescribeForAssistiveTechnology(form);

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
    memory_.Keep(form_.ui()->TrackBar1->value());
}

void DesktopIntegration::WindowShown()
{
    mpris_->Register();
}

void DesktopIntegration::Observe(const koriva::winapi::TMessage& message)
{
    remote_->observe(message);
}

}  // namespace koriva::app

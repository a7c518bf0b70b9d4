// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader finds in the window: names and short descriptions
// for the controls that have no text of their own, and nothing of the
// proxy box, which is never on screen. The status and title lines are
// labels, whose every new text reaches assistive technology as a change of
// their accessible name (QLabel sends that itself; a name set here would
// stop it). UI thread.
#pragma once

namespace Ui {
class TForm1;
}

namespace koriva::app {

void DescribeForAssistiveTechnology(Ui::TForm1& controls);

}  // namespace koriva::app

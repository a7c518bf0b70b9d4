// SPDX-License-Identifier: GPL-3.0-or-later
// The layout names Windows fonts; map them to installed ones of similar
// width so that every caption fits where the layout puts it.
#pragma once

namespace koriva::app {

// Idempotent; call before the first widget is built.
void InstallFontFallbacks();

}  // namespace koriva::app

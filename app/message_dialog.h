// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The toolkit's standard message dialog as this program's users know it:
// German captions and buttons, modal, centred on the screen, the text shown
// exactly as given (plain text, line feeds as line breaks).
//
// UI thread only. The dialog runs its own modal loop, so player
// notifications and the level meter keep being handled while it is open.

#include <QString>

#include <initializer_list>

enum class TMsgDlgType {
    mtConfirmation,  // caption "Bestätigen", question-mark icon
    mtInformation,   // caption "Informationen", information icon
};

enum class TMsgDlgBtn { mbYes, mbNo, mbOK };

// A set of TMsgDlgBtn.
class TMsgDlgButtons {
public:
    constexpr TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons)
    {
        for (TMsgDlgBtn b : buttons) {
            bits_ |= bit(b);
        }
    }
    [[nodiscard]] constexpr bool contains(TMsgDlgBtn b) const { return (bits_ & bit(b)) != 0; }

private:
    static constexpr unsigned bit(TMsgDlgBtn b) { return 1U << static_cast<unsigned>(b); }
    unsigned bits_ = 0;
};

// The toolkit's modal results; callers compare with these values, and only
// mrYes (6) counts as Yes.
inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrYes = 6;
inline constexpr int mrNo = 7;

// Shows `Msg` and returns the button chosen. Escape (or the close box)
// answers No where there is a No button, otherwise OK. `HelpCtx` is accepted
// for the toolkit's signature; the program has no help file, so the dialog
// never offers a help button.
int MessageDlg(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, TMsgDlgBtn DefaultButton);

// An information dialog with one OK button, for a notice that needs no answer.
void ShowInformation(const QString& text);

// SPDX-License-Identifier: GPL-3.0-or-later
#include "message_dialog.h"

#include "screen_placement.h"

#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>

namespace {

// The main window is still hidden while the update check asks its question,
// so the dialog has no owner and is centred on the screen itself rather than
// on whatever Qt would guess.
class ScreenCentredMessageBox final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    // The base handler runs first because it settles the box's size for its text and buttons;
    // centring before it would work from a size that can still change.
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        koriva::app::CentreOnScreen(*this);
    }
};

// One row ties a button to its caption and result. MessageDlg() reads the table twice: to add the
// buttons asked for, and to turn the clicked one back into an mr value.
struct ButtonLook {
    TMsgDlgBtn button;
    QMessageBox::StandardButton standard;
    const char16_t* text;
    int result;
};

constexpr ButtonLook kButtons[] = {
    {TMsgDlgBtn::mbYes, QMessageBox::Yes, u"&Ja", mrYes},
    {TMsgDlgBtn::mbNo, QMessageBox::No, u"&Nein", mrNo},
    {TMsgDlgBtn::mbOK, QMessageBox::Ok, u"OK", mrOk},
};

}  // namespace

int MessageDlg(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, TMsgDlgBtn DefaultButton)
{
    static_cast<void>(HelpCtx);

    ScreenCentredMessageBox box;
    if (DlgType == TMsgDlgType::mtConfirmation) {
        box.setWindowTitle(QStringLiteral("Bestätigen"));
        box.setIcon(QMessageBox::Question);
    } else {
        box.setWindowTitle(QStringLiteral("Informationen"));
        box.setIcon(QMessageBox::Information);
    }
    // Fetched text may hold markup; it must show as written.
    box.setTextFormat(Qt::PlainText);
    box.setText(Msg);
    box.setWindowModality(Qt::ApplicationModal);

    QPushButton* yes = nullptr;
    QPushButton* no = nullptr;
    QPushButton* ok = nullptr;
    for (const ButtonLook& look : kButtons) {
        if (!Buttons.contains(look.button)) {
            continue;
        }
        // The standard button brings its role, by which Qt places it in the row; its caption is
        // then replaced by the table's.
        QPushButton* pushButton = box.addButton(look.standard);
        pushButton->setText(QString::fromUtf16(look.text));
        if (look.button == DefaultButton) {
            box.setDefaultButton(pushButton);
        }
        (look.button == TMsgDlgBtn::mbYes ? yes : look.button == TMsgDlgBtn::mbNo ? no : ok) = pushButton;
    }
    // No goes before OK as the answer to Escape. With neither present, Qt's own rule for the
    // escape button stands.
    if (no != nullptr) {
        box.setEscapeButton(no);
    } else if (ok != nullptr) {
        box.setEscapeButton(ok);
    }

    box.exec();

    // button() gives null for a button that was never added. Without the null test, a missing
    // click would equal the missing Yes button of an OK-only box and return mrYes.
    const QAbstractButton* chosen = box.clickedButton();
    for (const ButtonLook& look : kButtons) {
        if (chosen != nullptr && chosen == box.button(look.standard)) {
            return look.result;
        }
    }
    return mrNone;
}

void ShowInformation(const QString& text)
{
    MessageDlg(text, TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK}, 0, TMsgDlgBtn::mbOK);
}

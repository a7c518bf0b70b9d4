// SPDX-License-Identifier: GPL-3.0-or-later
// The update check. FormShow runs on the UI thread when the window is first
// shown, before it is placed and put on screen: one GET of the station's update file
// and, when its version text differs from ours, the question whether to
// download the new installer. The GET's own time-outs bound how long the
// window stays hidden; its failures end the check silently.
#include "form1.h"

#include "http_get.h"
#include "message_dialog.h"
#include "station_info.h"
#include "ui_form1.h"
#include "update_texts.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

#include <optional>
#include <string>

namespace {

// Only line 0 of the version field is ours; whatever follows it stays, and
// the line keeps its paragraph format (the field's centring).
void replaceLine0(QPlainTextEdit* memo, const QString& text)
{
    QTextCursor cursor(memo->document()->firstBlock());
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(text);
}

}  // namespace

bool TForm1::DownloadURL(const QString& aUrl, QString& s)
{
    bool Result = true;
    try {
        std::optional<std::string> body = koriva::update::HttpGet(aUrl.toStdString());
        if (body) {
            s = koriva::update::BodyAsText(*body);
        } else {
            Result = false;
        }
    } catch (...) {
        // Any failure of the fetch only means "no news": nothing is shown.
        Result = false;
    }
    return Result;
}

void TForm1::FormShow(QObject* /*Sender*/)
{
    using namespace koriva::update;

    replaceLine0(ui()->Memo1, version);

    const QString webHost = koriva::station::WebHost();
    const QString URLPfad = UpdateFileUrl(webHost);
    QString URLVersion;
    if (!DownloadURL(URLPfad, URLVersion)) {
        return;
    }
    URLVersion = ComparedPart(URLVersion);
    if (!IsDifferentVersion(URLVersion, version)) {
        return;
    }

    replaceLine0(ui()->Memo1, UpdateNoticeLine(URLVersion));
    const int answer = MessageDlg(UpdateQuestion(URLVersion, webHost), TMsgDlgType::mtConfirmation,
                                  {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}, 0, TMsgDlgBtn::mbYes);
    if (answer != mrYes) {
        return;
    }

    // Our own fixed address on our own host: the answer never chooses what
    // gets opened. The notice and the end of the program follow even when
    // the desktop cannot open it.
    OpenAddress(InstallerUrl(webHost));
    ShowInformation(InstallNotice());
    close();
}

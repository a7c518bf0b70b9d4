// SPDX-License-Identifier: GPL-3.0-or-later
// The main menu's commands. UI thread; the boxes are modal, so each handler
// returns once its box is closed, while player notifications go on being
// handled behind it.
#include "form1.h"

#include "message_dialog.h"
#include "shell_execute.h"
#include "station_info.h"
#include "update_texts.h"

#include <string>

void TForm1::Close1Click(QObject* /*Sender*/)
{
    // No question, whatever is playing or connecting: closing the main window
    // ends the program.
    close();
}

void OpenAddress(const QString& address)
{
    try {
        const std::wstring wide = address.toStdWString();
        koriva::winapi::ShellExecuteW(0, nullptr, wide.c_str(), nullptr, nullptr, koriva::winapi::SW_SHOW);
    } catch (...) {
        // Not being able to open a browser is not worth a message.
    }
}

void TForm1::Webpage1Click(QObject* /*Sender*/)
{
    OpenAddress(koriva::update::HomePageUrl(koriva::station::WebHost()));
}

void TForm1::Version1Click(QObject* /*Sender*/)
{
    ShowInformation(QStringLiteral("KORIVA FM PLAYER   \n") + version + QStringLiteral("\n") +
                    QStringLiteral("Release 11.10.2016"));
}

void TForm1::CopyrightNotice1Click(QObject* /*Sender*/)
{
    using namespace koriva::station;
    ShowInformation(kPublisherName + QStringLiteral("   \n") + kPublisherWebHost + QStringLiteral("\n") +
                    kCopyrightLine);
}

void TForm1::Contact1Click(QObject* /*Sender*/)
{
    using namespace koriva::station;
    ShowInformation(QStringLiteral("KORIVA FM\n") + QStringLiteral("Mail: ") + kContactMail + QStringLiteral("   \n") +
                    QStringLiteral("Web: ") + WebHost() + QStringLiteral("\n") + QStringLiteral("Telefax: ") +
                    kFaxNumber);
}

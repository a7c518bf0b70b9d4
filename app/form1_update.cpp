// Update check: placeholder until the update check lands here.
#include "form1.h"

void TForm1::FormShow(QObject* /*Sender*/) {}

bool TForm1::DownloadURL(const QString& /*aUrl*/, QString& /*s*/)
{
    return false;
}

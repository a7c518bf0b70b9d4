// Menu commands: placeholders until the menu commands land here.
#include "form1.h"

void TForm1::Close1Click(QObject* /*Sender*/) {}
void TForm1::Webpage1Click(QObject* /*Sender*/) {}
void TForm1::Version1Click(QObject* /*Sender*/) {}
void TForm1::CopyrightNotice1Click(QObject* /*Sender*/) {}
void TForm1::Contact1Click(QObject* /*Sender*/) {}

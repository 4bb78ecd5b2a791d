#include "DoverazWrapper/DoverazWrapperApp.h"
#include "Platform/Foundation/AppIdentity.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    doveraz::setApplicationIdentity();
    QApplication::setApplicationVersion(QStringLiteral(DOVERAZ_VERSION));

    doveraz::DoverazWrapperApp application;
    application.newWindow();
    return app.exec();
}

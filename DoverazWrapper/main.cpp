#include "DoverazWrapper/DataFolderLock.h"
#include "DoverazWrapper/DoverazWrapperApp.h"
#include "Platform/Foundation/AppIdentity.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Persistence/StoreWriteHealth.h"
#include "Platform/UI/FontDatabaseWarmUp.h"
#include "Platform/UI/PlainMessageBox.h"

#include <QApplication>
#include <QMessageBox>

#include <memory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Loaded while the store opens, not in the first window's first turn.
    doveraz::loadFontDatabaseOnWorker();
    doveraz::setApplicationIdentity();
    QApplication::setApplicationVersion(QStringLiteral(DOVERAZ_VERSION));

    // Before the store opens: a second process must not touch it.
    doveraz::DataFolderLock dataFolderLock;
    if (!dataFolderLock.acquire())
        return 1;

    std::unique_ptr<doveraz::DoverazWrapperApp> application;
    try {
        application = std::make_unique<doveraz::DoverazWrapperApp>();
    } catch (const std::exception &error) {
        // Without its store the application cannot keep anything: say why and stop.
        QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), QString());
        doveraz::setPlainTexts(box, QStringLiteral("Doveraz could not open its data store."), doveraz::describe(error));
        box.exec();
        return 1;
    }
    dataFolderLock.keepWith(*application->modelContainer());
    application->newWindow();
    const int status = app.exec();
    // The store's last save runs as it closes; what it could not write is
    // told, once the windows that showed its notice are gone.
    application.reset();
    if (const std::optional<QString> lost = doveraz::StoreWriteHealth::shared().lostAtClose()) {
        QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), QString());
        doveraz::setPlainTexts(box, QStringLiteral("Doveraz could not save its last changes."), *lost);
        box.exec();
    }
    return status;
}

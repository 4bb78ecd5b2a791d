#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Doveraz"));
    QApplication::setOrganizationDomain(QStringLiteral("com.yourapp"));
    QApplication::setApplicationVersion(QStringLiteral(DOVERAZ_VERSION));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Doveraz"));
    window.resize(1200, 800);
    window.show();
    return app.exec();
}

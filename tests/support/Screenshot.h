#pragma once

#include <QString>
#include <QWidget>
#include <QtTest/QtTest>

namespace doveraz::test {

// Saves a picture of the widget as it is drawn now, when DOVERAZ_SCREENSHOT_DIR
// names a folder; otherwise does nothing.
inline void maybeSaveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("DOVERAZ_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        QVERIFY(widget->grab().save(folder + QLatin1Char('/') + name));
}

} // namespace doveraz::test

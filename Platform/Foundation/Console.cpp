/*
 * Writes each line to standard output and hands it to the live captures, which enter and leave one
 * shared list as they are built and destroyed. One mutex covers both output and list, so lines
 * from several threads do not mix and a capture's destructor waits until a running line() is done
 * with it.
 */
#include "Platform/Foundation/Console.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdio>

namespace doveraz {

namespace {

QMutex &consoleMutex()
{
    static QMutex mutex;
    return mutex;
}

QList<Console::Capture *> &captures()
{
    static QList<Console::Capture *> list;
    return list;
}

} // namespace

void Console::line(const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    QMutexLocker locker(&consoleMutex());
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    for (Capture *capture : std::as_const(captures()))
        capture->record(text, Key());
}

Console::Capture::Capture()
{
    QMutexLocker locker(&consoleMutex());
    captures().append(this);
}

Console::Capture::~Capture()
{
    {
        QMutexLocker locker(&consoleMutex());
        captures().removeOne(this);
    }
}

QStringList Console::Capture::lines() const
{
    QMutexLocker locker(&m_mutex);
    return m_lines;
}

void Console::Capture::clear()
{
    QMutexLocker locker(&m_mutex);
    m_lines.clear();
}

void Console::Capture::record(const QString &text, Key)
{
    // Taken while line() holds the console mutex, so code under this lock must not call line().
    QMutexLocker locker(&m_mutex);
    m_lines.append(text);
}

} // namespace doveraz

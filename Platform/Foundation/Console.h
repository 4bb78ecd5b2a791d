#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

namespace doveraz {

// The application's console: plain lines on standard output, byte-exact,
// safe to write from any thread. Tests capture them with Console::Capture.
class Console
{
    // Only the console names it: what a capture records comes from line().
    struct Key
    {
        explicit Key() = default;
    };

public:
    static void line(const QString &text);

    // While a Capture lives, every line is also recorded in it (lines still
    // reach standard output). Captures nest; each sees the lines of its life.
    class Capture
    {
    public:
        Capture();
        ~Capture();
        Capture(const Capture &) = delete;
        Capture &operator=(const Capture &) = delete;

        QStringList lines() const;
        bool contains(const QString &line) const { return lines().contains(line); }
        void clear();

        void record(const QString &text, Key);

    private:
        mutable QMutex m_mutex;
        QStringList m_lines;
    };
};

} // namespace doveraz

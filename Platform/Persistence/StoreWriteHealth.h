#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

#include <exception>
#include <optional>

namespace doveraz {

// Whether the store can be written. The first save that fails (a read-only
// file, a full disk) names the file and the reason, and the notice stays
// until a save goes through; meanwhile every context keeps its changes
// pending, for the next save that can write them. One per process, like the
// store; reported from any thread, announced on the GUI thread.
//
// A store found damaged while open (a read failed and SQLite's check agrees)
// is noticed the same way; no save is written to it, so the notice stays
// until that store is closed.
//
// Saves of the window's thread are made safe on disk a moment later, by the
// store's checkpoint: one that fails (an I/O error, a full disk) is noticed
// too, until a checkpoint goes through.
//
// A store whose file was deleted (or replaced) while open is written anew at
// its path; that is noticed, with whether it could be, until the store closes.
//
// Changes that a store closing could still not write are said on the
// console and kept as lostAtClose(), for the application to tell once its
// windows are gone.
class StoreWriteHealth : public QObject
{
    Q_OBJECT

public:
    static StoreWriteHealth &shared();

    // "Changes cannot be saved to <path>: the file is read-only. …"; none
    // while saves go through. A damaged store's notice comes first, then
    // that of a store written anew.
    std::optional<QString> notice() const;

    void saveFailed(const QString &storePath, const std::exception_ptr &error);
    void saveSucceeded();

    // "Saved changes cannot be made safe on disk in <path>: …"
    void checkpointFailed(const QString &storePath, const std::exception_ptr &error);
    void checkpointSucceeded();

    // "The store <path> is damaged: <problems>. …"
    void storeDamaged(const QString &storePath, const QString &problems);

    // "The store <path> <what happened> while Doveraz was running; it was
    // written anew there …", and where a file found at its place was kept.
    void storeFileRewritten(const QString &storePath, const QString &what, const QString &kept);
    // "… and it cannot be written anew there: <reason>. …"
    void storeFileLost(const QString &storePath, const QString &what, const std::exception_ptr &error);

    // Changes still pending when the store closed, which its last save could
    // not write: said on the console, and kept for lostAtClose().
    void changesLostAtClose(const QString &storePath, const std::exception_ptr &error);
    // "The last changes could not be saved to <path>: <reason>. …"; none
    // while every store closed with its changes written.
    std::optional<QString> lostAtClose() const;

    // Ends that store's notices: what it refused or wrote went with it.
    void storeClosed(const QString &storePath);

    // What a store error means for the user: "the file is read-only", "the
    // disk is full", or the error's own words.
    static QString reasonOf(const QString &errorText);

signals:
    void changed();

private:
    struct Notice
    {
        QString store;
        QString text;
    };

    StoreWriteHealth() = default;
    // Sets a notice unless one of its kind is up already; sets it whatever
    // was up; ends one.
    void raise(std::optional<Notice> &notice, const QString &storePath, const QString &text);
    void replace(std::optional<Notice> &notice, const QString &storePath, const QString &text);
    void lift(std::optional<Notice> &notice);
    void announce();

    mutable QMutex m_mutex;
    std::optional<Notice> m_notice;
    std::optional<Notice> m_checkpointNotice;
    std::optional<Notice> m_damageNotice;
    std::optional<Notice> m_fileNotice;
    std::optional<QString> m_lostAtClose;
};

} // namespace doveraz

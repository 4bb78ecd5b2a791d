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
class StoreWriteHealth : public QObject
{
    Q_OBJECT

public:
    static StoreWriteHealth &shared();

    // "Changes cannot be saved to <path>: the file is read-only. …"; none
    // while saves go through. A damaged store's notice comes first.
    std::optional<QString> notice() const;

    void saveFailed(const QString &storePath, const std::exception_ptr &error);
    void saveSucceeded();

    // "Saved changes cannot be made safe on disk in <path>: …"
    void checkpointFailed(const QString &storePath, const std::exception_ptr &error);
    void checkpointSucceeded();

    // "The store <path> is damaged: <problems>. …"
    void storeDamaged(const QString &storePath, const QString &problems);
    // Ends that store's notices.
    void damagedStoreClosed(const QString &storePath);

    // What a store error means for the user: "the file is read-only", "the
    // disk is full", or the error's own words.
    static QString reasonOf(const QString &errorText);

signals:
    void changed();

private:
    StoreWriteHealth() = default;
    // Sets a notice unless one of its kind is up already; ends one.
    void raise(std::optional<QString> &notice, const QString &text);
    void lift(std::optional<QString> &notice);
    void announce();

    mutable QMutex m_mutex;
    std::optional<QString> m_notice;
    std::optional<QString> m_checkpointNotice;
    QString m_damagedStore;
    std::optional<QString> m_damageNotice;
};

} // namespace doveraz

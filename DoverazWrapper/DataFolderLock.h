#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace doveraz {

class ModelContainer;

// Keeps a second Doveraz off a data folder that one already uses: two
// processes over one store and one settings file would overwrite each
// other's work. The lock file lives in the data folder; the kernel's lock on
// it and the process id it names let a lock left by a crash be taken over.
class DataFolderLock
{
public:
    // The lock of the application's data folder.
    DataFolderLock();
    explicit DataFolderLock(const QString &folder);

    // True when this process now holds the folder (or no lock can be made
    // there at all: the store then says what is wrong). When another running
    // Doveraz holds it: writes so to the console, shows it in a message box
    // that waits for the user, and returns false.
    bool acquire();

    // The lock file goes when its folder is deleted: once the store has
    // been written anew there, the folder is locked again, so that a second
    // Doveraz still stops.
    void keepWith(ModelContainer &container);
    // Locks the folder again unless the lock file there is still this
    // process's; says on the console when it cannot.
    void takeAgain();

    const QString &folder() const { return m_folder; }

    static const QString fileName;

private:
    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace doveraz

#pragma once

#include <QLockFile>
#include <QString>

namespace doveraz {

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

    const QString &folder() const { return m_folder; }

    static const QString fileName;

private:
    QString m_folder;
    QLockFile m_lock;
};

} // namespace doveraz

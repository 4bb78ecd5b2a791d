#pragma once

// A real store file in a temporary folder with helpers that fill it the way
// the workspace and the chat would: projects, files, tags, tickets with diffs,
// conversation messages.

#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/GitDiff.h"
#include "Doveraz/Model/LLMConversationMessage.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContext.h"
#include "support/WaitFor.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

namespace doveraz::test {

class CacheStore
{
public:
    CacheStore() { open(); }
    ~CacheStore() { m_container.reset(); }

    QString path() const { return m_dir.filePath(QStringLiteral("store.sqlite")); }
    ModelContainer &container() { return *m_container; }
    ModelContext &context() { return m_container->mainContext(); }

    void open()
    {
        m_container = makeDoverazModelContainer(path());
        // Tests save where the sheet would; the autosave timer stays out of it.
        context().setAutosaveEnabled(false);
    }
    void reopen()
    {
        m_container.reset();
        open();
    }

    Project *project(const QString &title, const QString &urlString)
    {
        auto *project = new Project(QUuid::createUuid(), title, urlString);
        context().insert(project);
        return project;
    }
    ProjectFile *file(Project *project, const QString &name)
    {
        auto *file = new ProjectFile(QUuid::createUuid(), name, project->urlString() + name, std::nullopt);
        file->setParent(project);
        context().insert(file);
        return file;
    }
    FileTag *tag(const QString &name, const QList<ProjectFile *> &files = {})
    {
        auto *tag = new FileTag(name);
        tag->setFiles(files);
        context().insert(tag);
        return tag;
    }
    AgileTicket *ticket(Project *project, const QString &title)
    {
        QList<GitDiff *> diffs;
        diffs.append(new GitDiff(QUuid::createUuid(), QStringLiteral("a.swift"), QStringLiteral("M"), QStringLiteral("+x")));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        auto *ticket = new AgileTicket({.title = title,
                                        .creator = QStringLiteral("me"),
                                        .status = TicketStatus::backlog,
                                        .createdAt = now,
                                        .updatedAt = now,
                                        .parent = project,
                                        .gitDiff = diffs});
        context().insert(ticket);
        return ticket;
    }
    LLMConversationMessage *message(Project *project, const QString &text)
    {
        auto *message = new LLMConversationMessage(QStringLiteral("m"), text, QStringLiteral("user"),
                                                   QDateTime::currentDateTimeUtc(), std::nullopt, project);
        context().insert(message);
        return message;
    }
    // Written when it returns. The main context does not wait for a busy
    // store (another writer, or the log restart that follows each
    // checkpoint): its save() then leaves the changes pending, and a test
    // that goes on to read what is stored would read it without them.
    void save() { test::waitFor(context().saveWhenStoreIsFree()); }

    // Rows of one record class as stored, read on a connection of its own.
    int count(const QString &entity) const
    {
        int rows = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("cache-store-count"));
            db.setDatabaseName(path());
            if (db.open()) {
                QSqlQuery query(db);
                if (query.exec(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(entity)) && query.next())
                    rows = query.value(0).toInt();
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("cache-store-count"));
        return rows;
    }

    // Makes the store refuse to delete any row of the record class.
    bool refuseDeletes(const QString &entity) const
    {
        bool done = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("cache-store-trigger"));
            db.setDatabaseName(path());
            if (db.open()) {
                QSqlQuery query(db);
                done = query.exec(QStringLiteral("CREATE TRIGGER refuse_%1_delete BEFORE DELETE ON \"%1\" "
                                                 "BEGIN SELECT RAISE(ABORT, 'deletes refused'); END")
                                      .arg(entity));
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("cache-store-trigger"));
        return done;
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ModelContainer> m_container;
};

} // namespace doveraz::test

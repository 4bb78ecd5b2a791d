#pragma once

// Three sources that share no words, for the searches by meaning of the
// ticket views: "login password" finds Login.swift, "rockets orbit" Rockets.swift.

#include "Doveraz/Index/SemanticVectorStore.h"
#include "Doveraz/Model/FileItem.h"
#include "support/WaitFor.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <utility>

namespace doveraz::test {

// Writes the three files into folder and indexes them; the embeddings
// client's base URL and key must already point at the test backend.
inline std::shared_ptr<SemanticIndex> writeTopicSources(const QString &folder)
{
    const QList<std::pair<QString, QByteArray>> sources{
        {QStringLiteral("Login.swift"), "login password session sign in"},
        {QStringLiteral("Rockets.swift"), "rockets engines orbit launch thrust"},
        {QStringLiteral("Music.swift"), "violins cellos symphony orchestra"},
    };
    for (const auto &[name, text] : sources) {
        QFile out(folder + QLatin1Char('/') + name);
        if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
            qFatal("cannot write %s", qPrintable(out.fileName()));
    }
    const FileItem root(QUrl::fromLocalFile(folder + QLatin1Char('/')));
    return doveraz::test::waitFor(
        SemanticVectorStore::buildIndex(root, 50, QStringLiteral("text-embedding-3-large"), {}, {}));
}

} // namespace doveraz::test

#pragma once

#include <QString>
#include <QStringList>

namespace doveraz::Create::Vapor {

// The name a generated model's files and types take: the first character
// upper-cased, the rest unchanged ("blogPost" gives "BlogPost").
QString capitalizedName(const QString &name);

// What relations match models by: the last path component without its
// extension, lower-cased ("Post.swift", "post" and "Post" share "post").
QString modelKey(const QString &name);

// Model names become file paths and Swift type names: each must be a Swift
// identifier, and no two may share a capitalised name. Throws
// CreateUtilitiesError 2 naming the first offender, before anything is written.
void checkModelNames(const QStringList &names);

} // namespace doveraz::Create::Vapor

#pragma once

#include "Doveraz/Generators/Create.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace doveraz::Create::Flutter {

// The mobile-app generator: the project configuration, `flutter create` in
// Documents/<trimmed name>, then our application skeleton written over what
// the tool made. Blocking throughout: call it on a worker.

// Where the flutter tool is looked for.
struct FlutterLookup : ToolLookup
{
    // `which flutter` through /bin/sh, then the usual install places
    // (Homebrew, /usr/local/bin, /bin, /usr/bin, ~/flutter, ~/development/flutter,
    // ~/Developer/flutter).
    static FlutterLookup standard();
};

// The file URL of an executable flutter. Throws CreateUtilitiesError 404.
QUrl findFlutter(const FlutterLookup &lookup = FlutterLookup::standard());

// The Dart package name of a project: the trimmed name with spaces as "_",
// lower-cased ("  My Cool App " gives "my_cool_app").
QString packageName(const QString &name);

// Creates the app in Documents/<trimmed name>. A name that cannot be one
// folder there is refused (CreateUtilitiesError 1), and so is a folder that
// already exists (CreateUtilitiesError 3), both before any tool runs. The
// authentication flow (lib/core/auth/) is written only with includeAuth.
// A failed tool run throws CreateToolError with its status and output; what
// was written before a failure stays.
void createProject(const QString &name, bool includeAuth, const FlutterLookup &lookup = FlutterLookup::standard());

// Writes text at folder/components…, atomically as UTF-8, replacing what is
// there; missing folders on the way are made.
void writeTemplateFile(const QString &text, const QStringList &pathComponents, const QUrl &projectFolder);

// The generated texts that carry the package name (no I/O).
QString mainSource(const QString &packageName, bool includeAuth);
QString modelAPISource(const QString &packageName);
QString modelNotifierSource(const QString &packageName);

} // namespace doveraz::Create::Flutter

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
// lower-cased ("  My Cool App " gives "my_cool_app"). Nothing else changes,
// so it may be no package name at all: see checkPackageName.
QString packageName(const QString &name);

// Refuses (CreateUtilitiesError 1, saying why) a package name that flutter
// and pub would refuse: anything but [a-z_][a-z0-9_]*, a Dart reserved word,
// or the name of a package the app depends on.
void checkPackageName(const QString &packageName);

// The packages the app's Dart files import (other than Flutter and itself),
// each once, in the order they first appear: what `flutter pub add` adds.
QStringList importedPackages(const QStringList &dartSources, const QString &packageName);

// Creates the app in Documents/<trimmed name>. Refused before anything is
// written or run: a name that cannot be one folder there or gives no Dart
// package name (CreateUtilitiesError 1), a folder that already exists
// (CreateUtilitiesError 3). The tool is then found and run with --version,
// still before anything is written; only then is the folder made. A failed
// tool run throws CreateToolError with its status and output, a failed write
// its error; either way the folder this run made goes again, so the same
// name can be tried once more. The authentication flow (lib/core/auth/) is
// written only with includeAuth. The tool's test/widget_test.dart gives way
// to one that builds our app as main() does. The packages lib/ imports are added with
// `flutter pub add`; when that fails the app stays and the result's notice
// says so. Without a Documents folder nothing happens (an empty result).
CreatedProject createProject(const QString &name, bool includeAuth,
                             const FlutterLookup &lookup = FlutterLookup::standard());

// Writes text at folder/components…, atomically as UTF-8, replacing what is
// there; missing folders on the way are made.
void writeTemplateFile(const QString &text, const QStringList &pathComponents, const QUrl &projectFolder);

// The generated texts that carry the package name (no I/O).
QString mainSource(const QString &packageName, bool includeAuth);
QString modelAPISource(const QString &packageName);
QString modelNotifierSource(const QString &packageName);

} // namespace doveraz::Create::Flutter

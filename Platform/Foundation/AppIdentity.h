#pragma once

namespace doveraz {

// Names the application to Qt (organisation and application name), which decides
// where QStandardPaths and QSettings put its files. Call once, right after the
// application object exists: the application and the tests share it.
void setApplicationIdentity();

} // namespace doveraz

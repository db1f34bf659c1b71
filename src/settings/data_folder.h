#pragma once

#include <QString>

namespace telquist {

/// The folder that holds everything kept between runs (settings files, lists, tables, call log):
/// "Dorvalis-ClientRoot/default/telquist/" below the shared documents folder, with "/" separators
/// and a trailing "/". The folder and its missing parents are created on every call, so callers
/// may assume it exists; a folder that cannot be created is not reported here (the file
/// operations that follow fail and report it). Any thread.
QString DataFolder();

/// The folder for short-lived, machine-local files: "DorvalisTempDir/" below the system's
/// temporary folder, with a trailing "/", created on every call like DataFolder(). Any thread.
QString TempFolder();

} // namespace telquist

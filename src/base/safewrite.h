// Safe file writing and the project file head.
#pragma once
#include <string>
#include <string_view>

#include "base/json.h"

struct zip;

namespace base {

// Replaces the file at `path` with `bytes` through a temporary ".quorvane-*.tmp" file in the same
// folder that is written, flushed to disk, given mode 0644 and renamed over the target, so a
// failure or a crash at any point leaves the old file (or no file) whole. Returns "" on success,
// "nothing to write" for no bytes, else the failing step's error. Any thread.
std::string writeFileSafe(const std::string& path, std::string_view bytes);

// The same replacement with a temporary name of the caller's (`tmpPrefix` + random + ".tmp", in
// the target's folder); `syncFolder` also flushes the folder entry after the rename.
std::string replaceFile(const std::string& path, std::string_view bytes, const std::string& tmpPrefix,
                        bool syncFolder);

// Whether a file name is one our safe writer gives its temporary files beside a project
// (".quorvane-" and six letters or digits, ".tmp").
bool staleTempName(const std::string& name);
// Seconds a temporary file must have gone unwritten before a sweep may take it: a writer that
// has only just made its file may not hold its lock yet.
constexpr int staleTempAge = 5;
// Deletes the temporary files our safe writer left in the folder when killed during a save: only
// plain files of this user with our name pattern that no live writer holds (a writer holds a
// lock on its file until it is done). Never anything else. Returns how many went. Any thread.
int sweepTemps(const std::string& dir);

// The largest "project.json" a project head is read from; a bigger entry is refused unread, so an
// archive that inflates without bound cannot exhaust memory.
constexpr size_t packHeadMax = size_t(64) << 20;

// The record of the archive's first "project.json" when it parses as a record whose "app" is
// "quorvane"; null otherwise. With `caps`, the lists they name are read as parseJSON reads them
// (a check of a whole file need not build its millions of notes). Any thread (the archive is the
// caller's).
ObjP packHead(zip* archive, std::vector<listCap>* caps = nullptr);
// packHead of the ZIP archive at the path; null when it does not open as one. Any thread.
ObjP packFileHead(const std::string& path);

// The file-system calls of the replacement; tests swap single ones to inject failures.
struct safeFsT {
  int (*write)(int fd, const void* p, size_t n);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*fchmod)(int fd, unsigned mode);
  int (*rename)(const char* from, const char* to);
};
extern safeFsT safeFs;
// The calls of the operating system.
safeFsT realFs();

}  // namespace base

#pragma once
// Small file-system helpers shared by the settings file and the log file, and the limit of open
// files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The folder that holds the running executable, with a trailing separator.
std::filesystem::path ProgramFolder();

// The running executable's file name ("DoorlockInterface", "PoliceInterface", ...), for texts
// that tell a person what to run.
std::string ProgramFileName();

// True when the file exists and its owner may not write it. The program treats such a file as
// read-only even when it runs as the superuser, as an administrator who marked it so expects.
bool IsMarkedReadOnly(const std::filesystem::path& path);

// The file's permission bits when users other than its owner and group may write it (mode
// 0666, 0777, ...), else nullopt; a link is followed to its file.
std::optional<unsigned> WritableByOthers(const std::filesystem::path& path);

// Raises the process's soft limit of open files to its hard limit, so that many idle
// connections (a descriptor and a thread each) cannot run the listener out of descriptors.
// Returns the soft limit now in force.
std::uint64_t RaiseOpenFileLimit();

// Replaces the file's content in one step: the bytes go to a temporary file beside it, are
// flushed to disk, and the temporary file is renamed over the original, so a crash or a full disk
// leaves either the old or the new content, never a mix. Keeps the original's permissions (a new
// file: 0644); `ownerOnly` takes every permission from group and others as well, for a file that
// holds a secret. Returns false (and leaves the original untouched) on any failure, and for a
// read-only file.
bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                           bool ownerOnly = false);

// The whole file. nullopt when it is missing (`problem` then empty) or cannot be read (`problem`
// then says why, in Chinese: no permission, a folder, an I/O error).
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::string& problem);

// Appends the bytes to the file (made if missing) and flushes them to disk before returning;
// false on any failure.
bool AppendToFileDurably(const std::filesystem::path& path, std::string_view bytes);

}  // namespace platform

// What tests of file reading expect from the platform they run on: the reasons of failed
// opens and reads, setting an environment variable, a file's mode bits.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "platform/windows_error_text.h"
#endif

namespace bfs::testing {

#ifdef _WIN32
// The reasons as the program gives them on Windows: the system's own messages.
inline std::string missing_file_reason() { return windows_error_text(ERROR_FILE_NOT_FOUND); }
inline std::string directory_read_reason() { return windows_error_text(ERROR_INVALID_FUNCTION); }
// A name no file can have (control characters): the name is refused.
inline std::string unusable_name_reason() { return windows_error_text(ERROR_INVALID_NAME); }
// The variable the home directory ("~/") comes from.
inline constexpr const char* kHomeVariable = "USERPROFILE";
#else
inline std::string missing_file_reason() { return "no such file or directory"; }
inline std::string directory_read_reason() { return "is a directory"; }
// Any byte but "/" and NUL may be in a name: a name with control characters is just missing.
inline std::string unusable_name_reason() { return missing_file_reason(); }
inline constexpr const char* kHomeVariable = "HOME";
#endif

// Sets a variable of this process's environment; an empty value on Windows removes it.
inline void set_environment(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

inline void unset_environment(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  ::unsetenv(name);
#endif
}

// Sets a file's mode bits. Nothing on Windows, which has none (access control lists decide).
inline void set_mode([[maybe_unused]] const std::string& path, [[maybe_unused]] unsigned mode) {
#ifndef _WIN32
  std::filesystem::permissions(std::filesystem::u8path(path),
                               static_cast<std::filesystem::perms>(mode));
#endif
}

}  // namespace bfs::testing

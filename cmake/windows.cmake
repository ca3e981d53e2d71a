# The Windows build (cross-compiled with cmake/mingw-w64-x86_64.cmake): libcurl with Schannel,
# nghttp2, zlib, libqrencode and libmicrohttpd linked statically from the prefix that
# scripts/build-windows-deps.sh fills, so that bfs-upload.exe imports only system DLLs. The
# prefix also holds GoogleTest, for the unit-test exe.
set(BFS_WIN_DEPS_PREFIX "" CACHE PATH "Prefix with the static mingw libraries")
foreach(library libcurl.a libnghttp2.a libqrencode.a libmicrohttpd.a)
  if(NOT EXISTS "${BFS_WIN_DEPS_PREFIX}/lib/${library}")
    message(FATAL_ERROR "BFS_WIN_DEPS_PREFIX (\"${BFS_WIN_DEPS_PREFIX}\") has no lib/${library}: "
                        "run scripts/build-windows-deps.sh and pass the prefix it prints")
  endif()
endforeach()
# Debian's libz-mingw-w64-dev; the static archive, not the import library of zlib1.dll.
find_library(BFS_WIN_ZLIB NAMES libz.a REQUIRED)

target_include_directories(bfs_core PUBLIC "${BFS_WIN_DEPS_PREFIX}/include")
# The libraries are static: no __declspec(dllimport) on their functions.
target_compile_definitions(bfs_core PUBLIC CURL_STATICLIB NGHTTP2_STATICLIB
                                           WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(bfs_core PUBLIC
  "${BFS_WIN_DEPS_PREFIX}/lib/libcurl.a" "${BFS_WIN_DEPS_PREFIX}/lib/libnghttp2.a" "${BFS_WIN_ZLIB}"
  bcrypt advapi32 crypt32 ws2_32 secur32
  # The clipboard (user32), and the Imaging Component through COM that makes its bitmap a PNG
  # (ole32; uuid holds the interfaces' and classes' IDs, linked statically).
  user32 ole32 uuid)
# Nothing of the compiler's runtime (libgcc, libstdc++, winpthread) as a DLL either; release
# builds without symbols, as they are handed out, and without the library code nothing calls.
target_link_options(bfs_core INTERFACE -static
  "$<$<CONFIG:Release,MinSizeRel>:-s;-Wl,--gc-sections>")

# The QR library, as the target the code that draws QR codes links (bfs::qrencode).
bfs_static_qrencode("${BFS_WIN_DEPS_PREFIX}")
# The HTTP server of `bfs-upload serve` (bfs::microhttpd).
bfs_static_microhttpd("${BFS_WIN_DEPS_PREFIX}")
# `--version` names the Debian versions of the libraries inside.
bfs_debian_versions("${BFS_WIN_DEPS_PREFIX}/debian-versions")

# GoogleTest of the prefix, for the unit-test exe (found only there, not in the mingw root).
if(BUILD_TESTING)
  find_package(GTest CONFIG QUIET PATHS "${BFS_WIN_DEPS_PREFIX}" NO_DEFAULT_PATH
               CMAKE_FIND_ROOT_PATH_BOTH)
endif()

# The application manifest (long paths, UTF-8 code page, supported Windows versions), as a
# resource object linked whole into every program of bfs_core: a resource inside the static
# library would be left out, as nothing refers to it.
enable_language(RC)
add_library(bfs_resources OBJECT src/platform/bfs-upload.rc)
# windres finds the manifest named in the .rc through the include path.
target_include_directories(bfs_resources PRIVATE "${PROJECT_SOURCE_DIR}/src/platform")
set_source_files_properties(src/platform/bfs-upload.rc PROPERTIES
  OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/src/platform/bfs-upload.manifest")
target_link_libraries(bfs_core INTERFACE $<TARGET_OBJECTS:bfs_resources>)

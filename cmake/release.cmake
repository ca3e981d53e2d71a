# The Linux release build (scripts/build-release.sh): one statically linked executable. The lean
# libcurl, libqrencode and libmicrohttpd come from the prefix that scripts/build-release-deps.sh
# fills; OpenSSL, nghttp2, c-ares and zlib are the static archives of Debian's -dev packages.
# Names are resolved by c-ares, so glibc's NSS plug-ins are never loaded; the trusted roots are
# found at run time.
set(BFS_RELEASE_DEPS_PREFIX "" CACHE PATH
    "Prefix with the lean static libcurl, libqrencode and libmicrohttpd")
foreach(library libcurl.a libqrencode.a libmicrohttpd.a)
  if(NOT EXISTS "${BFS_RELEASE_DEPS_PREFIX}/lib/${library}")
    message(FATAL_ERROR "BFS_RELEASE_DEPS_PREFIX (\"${BFS_RELEASE_DEPS_PREFIX}\") has no "
                        "lib/${library}: run scripts/build-release-deps.sh and pass the prefix "
                        "it prints")
  endif()
endforeach()
set(bfs_release_archives "${BFS_RELEASE_DEPS_PREFIX}/lib/libcurl.a")
foreach(name nghttp2 ssl crypto cares z)
  find_library(BFS_RELEASE_LIB_${name} NAMES lib${name}.a REQUIRED)
  list(APPEND bfs_release_archives "${BFS_RELEASE_LIB_${name}}")
endforeach()

# Before the system's include directory, which may hold another libcurl's headers.
target_include_directories(bfs_core BEFORE PUBLIC "${BFS_RELEASE_DEPS_PREFIX}/include")
target_compile_definitions(bfs_core PUBLIC CURL_STATICLIB BFS_TRUSTED_ROOTS_AT_RUN_TIME)
target_link_libraries(bfs_core PUBLIC ${bfs_release_archives} pthread dl)
# No dynamic section at all (not static-pie); without symbols, as it is handed out.
target_link_options(bfs_core INTERFACE -static -no-pie -Wl,--gc-sections
                    $<$<CONFIG:Release,MinSizeRel>:-s>)

# The QR library, as the target the code that draws QR codes links (bfs::qrencode).
bfs_static_qrencode("${BFS_RELEASE_DEPS_PREFIX}")
# The HTTP server of `bfs-upload serve` (bfs::microhttpd).
bfs_static_microhttpd("${BFS_RELEASE_DEPS_PREFIX}")
# `--version` names the Debian versions of the libraries inside.
bfs_debian_versions("${BFS_RELEASE_DEPS_PREFIX}/debian-versions")

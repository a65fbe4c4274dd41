# Installing and packaging kvmaint.
#
#   cmake --install build --prefix P   P/bin/kvmaint (stripped), P/share/man/man1/kvmaint.1,
#                                      the bash and zsh completions, P/share/doc/kvmaint/copyright
#   cpack -G DEB --config build/CPackConfig.cmake
#                                      the same under /usr, as a Debian package
include(GNUInstallDirs)

# The manual page with the version filled in; build/kvmaint.1 reads with man -l.
configure_file(${PROJECT_SOURCE_DIR}/docs/kvmaint.1.in ${PROJECT_BINARY_DIR}/kvmaint.1 @ONLY)

# Every install strips the program, as `cmake --install --strip` would: the build keeps its debug
# information (RelWithDebInfo), an installed program has no use for it.
install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)")
install(TARGETS kvmaint RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/kvmaint.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The copyright file, in Debian's machine-readable form, from LICENSE: the licence text after the
# copyright line, each line indented by one blank, an empty one as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE kv_license)
string(FIND "${kv_license}" "Permission" kv_terms_at)
string(SUBSTRING "${kv_license}" ${kv_terms_at} -1 kv_terms)
string(STRIP "${kv_terms}" kv_terms)
string(REPLACE "\n\n" "\n.\n" kv_terms "${kv_terms}")
string(REPLACE "\n" "\n " kv_terms "${kv_terms}")
file(WRITE ${PROJECT_BINARY_DIR}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: kvmaint\n\n"
     "Files: *\n"
     "Copyright: ${KVMAINT_YEAR} the kvmaint developers\n"
     "License: Expat\n\n"
     "License: Expat\n ${kv_terms}\n")
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# bash-completion looks in share/bash-completion/completions under /usr and /usr/local alike.
install(FILES ${PROJECT_SOURCE_DIR}/completions/kvmaint.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kvmaint)
# zsh's $fpath holds share/zsh/vendor-completions for the system's packages under /usr, and
# share/zsh/site-functions under /usr/local: the prefix of the install decides, when the install
# runs (cpack installs into a staging folder ending in /usr). KV_ZSH_COMPLETION_DIR (relative to
# the prefix) chooses another.
set(KV_ZSH_COMPLETION_DIR "" CACHE STRING "where the zsh completion goes, relative to the prefix")
install(CODE "
  set(kv_zsh_dir \"${KV_ZSH_COMPLETION_DIR}\")
  if(NOT kv_zsh_dir)
    if(CMAKE_INSTALL_PREFIX MATCHES \"(^|/)usr/?$\")
      set(kv_zsh_dir \"${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions\")
    else()
      set(kv_zsh_dir \"${CMAKE_INSTALL_DATADIR}/zsh/site-functions\")
    endif()
  endif()
  file(INSTALL \"${PROJECT_SOURCE_DIR}/completions/_kvmaint\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${kv_zsh_dir}\")
")

set(CPACK_PACKAGE_NAME kvmaint)
set(CPACK_PACKAGE_VERSION ${KVMAINT_VERSION})
set(CPACK_PACKAGE_VENDOR "the kvmaint developers")
set(CPACK_PACKAGE_CONTACT "the kvmaint developers <kvmaint@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "maintain the main dictionary of the Word Korvo spelling checker")
set(CPACK_PACKAGE_DESCRIPTION
    "kvmaint merges a plain-text change file into the compressed binary word list of the
spelling checker, adding or deleting its words, and keeps the old dictionary as a backup: a
full-screen form in the terminal, and commands (list, check, add, delete) for scripts.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cups-bsd | lpr")  # the printer listing of /I and /O
# The program is linked statically where the toolchain can (src/run/CMakeLists.txt) and then
# depends on no package; otherwise dpkg-shlibdeps finds the C library it needs.
find_program(KV_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KV_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(NOT KV_LINKS_STATIC_PIE)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()
include(CPack)

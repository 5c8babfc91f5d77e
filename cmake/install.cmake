# Install rules and packages: cmake --install, the two Debian packages
# (cpack -G DEB) and the Windows zip (cpack -G ZIP from the windows preset).
#
#   <prefix>/bin/pagewright                          package pagewright
#   <prefix>/share/doc/pagewright/copyright
#   <prefix>/lib/pagewright/quillet-browser          package pagewright-standin:
#   <prefix>/lib/pagewright/browser-standin/...      the stand-in, with its
#   <prefix>/share/doc/pagewright-standin/copyright  production npm modules
#
# The server needs only the C library and libcrypto; the stand-in needs
# Node.js. Two packages keep a machine whose Node.js is too old, or that runs
# the real browser application, able to install the server alone.
#
# The launcher looks for the stand-in at <own folder>/../lib/pagewright, so the
# layout works for any prefix and DESTDIR; "lib" is literal on purpose (the
# stand-in is plain JavaScript, not a library of one architecture). Every
# file is 0644 or 0755 and every folder 0755: the launcher starts only
# programs that nobody but their owner can change.
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(PW_FILE_MODE OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

if(WIN32)
  # The zip holds the executable, a short text on where to put it, the
  # licence and the notices of what the executable carries; texts with
  # Windows line ends.
  install(TARGETS pagewright RUNTIME DESTINATION .)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/README-windows.txt.in ${CMAKE_BINARY_DIR}/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  configure_file(${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/NOTICES-windows.txt ${CMAKE_BINARY_DIR}/NOTICES.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/LICENSE.txt ${CMAKE_BINARY_DIR}/NOTICES.txt
          DESTINATION .)
else()
  install(TARGETS pagewright RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/pagewright
          PERMISSIONS ${PW_FILE_MODE} COMPONENT server)

  set(PW_STANDIN_DEST lib/pagewright)
  # The stand-in's npm tree and its copyright file (below) are made here, when
  # the stand-in is installed or packaged; a plain build leaves them out.
  install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\" --build \"${CMAKE_BINARY_DIR}\" --target standin_copyright
                                COMMAND_ERROR_IS_FATAL ANY)"
          COMPONENT standin)
  install(PROGRAMS ${CMAKE_SOURCE_DIR}/packaging/quillet-browser DESTINATION ${PW_STANDIN_DEST} COMPONENT standin)
  install(PROGRAMS ${PW_STANDIN_SRC}/bin/quillet-browser DESTINATION ${PW_STANDIN_DEST}/browser-standin/bin
          COMPONENT standin)
  install(DIRECTORY ${PW_STANDIN_SRC}/src DESTINATION ${PW_STANDIN_DEST}/browser-standin
          FILE_PERMISSIONS ${PW_FILE_MODE} COMPONENT standin)
  install(FILES ${PW_STANDIN_SRC}/package.json DESTINATION ${PW_STANDIN_DEST}/browser-standin COMPONENT standin)

  # The stand-in's npm dependencies, when it has any: what `npm ci --omit=dev`
  # makes from its lock file, in the build folder (the source folder's
  # node_modules may hold development packages). Install scripts do not run:
  # nothing may fetch a browser or a binary here. The glob notices a lock file
  # that comes or goes. This tree and the copyright file written from it are
  # made by the install step (cmake --install, cpack), not by a plain build:
  # the build's own stand-in runs on the source folder's modules.
  file(GLOB PW_STANDIN_LOCK CONFIGURE_DEPENDS ${PW_STANDIN_SRC}/package-lock.json)
  set(PW_STANDIN_MODULES ${CMAKE_BINARY_DIR}/standin-modules)
  set(PW_STANDIN_INSTALLED "")
  if(PW_STANDIN_LOCK)
    find_program(PW_NPM npm REQUIRED)
    file(MAKE_DIRECTORY ${PW_STANDIN_MODULES})
    set(PW_STANDIN_INSTALLED ${PW_STANDIN_MODULES}/.installed)
    add_custom_command(
      OUTPUT ${PW_STANDIN_MODULES}/.installed
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${PW_STANDIN_MODULES}/node_modules
      COMMAND ${CMAKE_COMMAND} -E copy ${PW_STANDIN_SRC}/package.json ${PW_STANDIN_LOCK} ${PW_STANDIN_MODULES}
      COMMAND ${PW_NPM} ci --omit=dev --ignore-scripts --no-audit --no-fund --silent
      COMMAND ${CMAKE_COMMAND} -E touch ${PW_STANDIN_MODULES}/.installed
      WORKING_DIRECTORY ${PW_STANDIN_MODULES}
      DEPENDS ${PW_STANDIN_SRC}/package.json ${PW_STANDIN_LOCK}
      COMMENT "Installing the stand-in's npm dependencies (npm ci --omit=dev)")
    install(FILES ${PW_STANDIN_LOCK} DESTINATION ${PW_STANDIN_DEST}/browser-standin COMPONENT standin)
    # A lock file without dependencies leaves no node_modules behind. Native
    # "prebuilds" of some modules serve other runtimes and systems (Node loads
    # none of them here), and the package's library dependencies are computed
    # from its own programs only.
    install(DIRECTORY ${PW_STANDIN_MODULES}/node_modules DESTINATION ${PW_STANDIN_DEST}/browser-standin
            OPTIONAL FILE_PERMISSIONS ${PW_FILE_MODE} COMPONENT standin
            PATTERN ".bin" EXCLUDE PATTERN "prebuilds" EXCLUDE)
  endif()

  # The stand-in package's copyright file names every npm module it carries,
  # so it is written from what npm installed, each time that changes.
  find_program(PW_NODE node REQUIRED)
  set(PW_STANDIN_COPYRIGHT ${CMAKE_BINARY_DIR}/standin-copyright)
  add_custom_command(
    OUTPUT ${PW_STANDIN_COPYRIGHT}
    COMMAND ${PW_NODE} ${CMAKE_SOURCE_DIR}/packaging/standin-copyright.mjs ${PW_STANDIN_MODULES} ${PW_STANDIN_COPYRIGHT}
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/standin-copyright.mjs ${PW_STANDIN_INSTALLED}
    COMMENT "Writing the stand-in's copyright file from its npm modules")
  add_custom_target(standin_copyright DEPENDS ${PW_STANDIN_COPYRIGHT})
  install(FILES ${PW_STANDIN_COPYRIGHT} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/pagewright-standin
          RENAME copyright PERMISSIONS ${PW_FILE_MODE} COMPONENT standin)
endif()

# ---- Packages ----------------------------------------------------------------
set(PAGEWRIGHT_MAINTAINER "pagewright maintainers <pagewright@users.noreply.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME pagewright)
set(CPACK_PACKAGE_VENDOR pagewright)
set(CPACK_PACKAGE_VERSION ${PAGEWRIGHT_VERSION})
set(CPACK_PACKAGE_CONTACT ${PAGEWRIGHT_MAINTAINER})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME pagewright-${PAGEWRIGHT_VERSION}-windows-x86_64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL server standin)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # Debian orders "1.0.4~beta" before "1.0.4"; a hyphen would start a revision.
  string(REPLACE "-" "~" CPACK_DEBIAN_PACKAGE_VERSION ${PAGEWRIGHT_VERSION})
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PAGEWRIGHT_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION web)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # Each package's description starts with its own summary line (a common
  # CPACK_PACKAGE_DESCRIPTION_SUMMARY would be put before both).

  # The server: its shared libraries' packages (the C library, libssl3) are
  # computed by dpkg-shlibdeps, and nothing else. The stand-in is what it
  # starts where the browser application is missing.
  set(CPACK_DEBIAN_SERVER_PACKAGE_NAME pagewright)
  set(CPACK_DEBIAN_SERVER_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS pagewright-standin)
  string(JOIN "\n" CPACK_DEBIAN_SERVER_DESCRIPTION
       "MCP server that drives the Quillet Browser automation application"
       "pagewright is a Model Context Protocol server on its own standard input and"
       "output, started by a local MCP client. It forwards every tool operation,"
       "sealed, over a local socket to the Quillet Browser application, starts that"
       "application when it is missing, and brings results, tasks and progress back"
       "to the client. Where the browser application is not installed, the stand-in"
       "of package pagewright-standin takes its place.")

  # The stand-in: plain JavaScript for any architecture, on the Node.js that
  # Debian 12 and later ship; Chromium serves its puppeteer tools.
  set(CPACK_DEBIAN_STANDIN_PACKAGE_NAME pagewright-standin)
  set(CPACK_DEBIAN_STANDIN_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_STANDIN_PACKAGE_DEPENDS "nodejs (>= 18.19), bubblewrap")
  set(CPACK_DEBIAN_STANDIN_PACKAGE_RECOMMENDS chromium)
  string(JOIN "\n" CPACK_DEBIAN_STANDIN_DESCRIPTION
       "Stand-in browser application that pagewright starts"
       "pagewright starts this stand-in where the Quillet Browser application is not"
       "installed. It serves the same sealed pipe, stores tools in the same data"
       "folders, and runs javascript and puppeteer tools, each in a child process of"
       "its own, on a headless Chromium through puppeteer-core.")
endif()

include(CPack)
